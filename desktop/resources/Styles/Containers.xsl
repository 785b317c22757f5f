<?xml version="1.0" encoding="UTF-8"?>
<!-- One friend's containers: the fixed ones lead to their lists, the
     friend's playlists to their songs; every music container offers its
     playlists. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Common.xsl"/>

  <xsl:template match="/">
    <html>
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="Containers/@ScreenName"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="banner">
          <xsl:with-param name="title" select="Containers/@ScreenName"/>
        </xsl:call-template>
        <p class="tools"><xsl:call-template name="shuffle-switch"/></p>
        <table class="list">
          <tr><th>Container</th><th>Items</th><th>Playlists</th></tr>
          <xsl:apply-templates select="Containers/Container"/>
        </table>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="Container">
    <xsl:variable name="name">
      <xsl:call-template name="url-name">
        <xsl:with-param name="text" select="Name"/>
      </xsl:call-template>
    </xsl:variable>
    <tr>
      <td>
        <a href="/Browse/Container/{$name}?peerId={/Containers/@PeerId}" class="{ContainerType}">
          <xsl:value-of select="DisplayName"/>
        </a>
      </td>
      <td class="number"><xsl:value-of select="Count"/></td>
      <td>
        <xsl:if test="ContainerType != 'Photos' and Count &gt; 0">
          <xsl:call-template name="playlist-links">
            <xsl:with-param name="path" select="concat('/Playlist/Container/', $name)"/>
          </xsl:call-template>
        </xsl:if>
      </td>
    </tr>
  </xsl:template>
</xsl:stylesheet>
