<?xml version="1.0" encoding="UTF-8"?>
<!-- One level of a friend's photo folders: the folders below lead on to
     their own level, the photos show their small image leading to the
     large one. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Common.xsl"/>

  <xsl:template match="/">
    <html>
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="'Photo folders'"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="banner">
          <xsl:with-param name="title" select="'Photo folders'"/>
        </xsl:call-template>
        <xsl:if test="Photos/PhotoFolder">
          <ul class="folders">
            <xsl:for-each select="Photos/PhotoFolder">
              <li>
                <a href="{URL}?peerId={/Photos/@PeerId}" class="Folder"><xsl:value-of select="DisplayName"/></a>
              </li>
            </xsl:for-each>
          </ul>
        </xsl:if>
        <xsl:call-template name="photo-thumbnails"/>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
