<?xml version="1.0" encoding="UTF-8"?>
<!-- All of one friend's photos (or the recent ones), each its small image
     leading to the large one. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Common.xsl"/>

  <xsl:template match="/">
    <html>
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="'All Photos'"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="banner">
          <xsl:with-param name="title" select="'All Photos'"/>
        </xsl:call-template>
        <p class="tools">
          <a href="/Browse/Container/All%20Photos?peerId={Photos/@PeerId}&amp;LastWeek=1">Last week</a>
          <xsl:text> </xsl:text>
          <a href="/Browse/Container/All%20Photos?peerId={Photos/@PeerId}&amp;LastMonth=1">Last month</a>
          <xsl:text> </xsl:text>
          <a href="/Browse/Container/All%20Photos?peerId={Photos/@PeerId}&amp;LastYear=1">Last year</a>
          <xsl:text> </xsl:text>
          <a href="/Browse/Photos?peerId={Photos/@PeerId}">Folders</a>
        </p>
        <xsl:call-template name="photo-thumbnails"/>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
