<?xml version="1.0" encoding="UTF-8"?>
<!-- All of a friend's songs with their playlists, or the songs a search
     found (named by the search term). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Common.xsl"/>

  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="Songs/@SearchTerm">
        <xsl:call-template name="songs-page">
          <xsl:with-param name="title" select="concat('Search: ', Songs/@SearchTerm)"/>
          <xsl:with-param name="playlist" select="''"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="songs-page">
          <xsl:with-param name="title" select="Songs/@DisplayContainer"/>
          <xsl:with-param name="playlist" select="'/Playlist/Container/All%20Songs'"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
