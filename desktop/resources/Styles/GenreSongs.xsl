<?xml version="1.0" encoding="UTF-8"?>
<!-- The songs of one genre, with the genre's playlists. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Common.xsl"/>

  <xsl:template match="/">
    <xsl:call-template name="songs-page">
      <xsl:with-param name="title" select="concat('Genre: ', Songs/@DisplayContainer)"/>
      <xsl:with-param name="playlist" select="concat('/Playlist/Genre/', Songs/@Container)"/>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
