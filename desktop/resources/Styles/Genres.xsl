<?xml version="1.0" encoding="UTF-8"?>
<!-- A friend's genres: each leads to the genre's songs and offers their playlists. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Common.xsl"/>

  <xsl:template match="/">
    <html>
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="'Genres'"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="banner">
          <xsl:with-param name="title" select="'Genres'"/>
        </xsl:call-template>
        <p class="tools"><xsl:call-template name="shuffle-switch"/></p>
        <table class="list">
          <tr><th>Genre</th><th>Songs</th><th>Playlists</th></tr>
          <xsl:for-each select="Genres/Genre">
            <tr>
              <td>
                <xsl:call-template name="browse-link">
                  <xsl:with-param name="kind" select="'Genre'"/>
                  <xsl:with-param name="name" select="Name"/>
                  <xsl:with-param name="display" select="DisplayName"/>
                </xsl:call-template>
              </td>
              <td class="number"><xsl:value-of select="Count"/></td>
              <td>
                <xsl:if test="Name != ''">
                  <xsl:call-template name="playlist-links">
                    <xsl:with-param name="path" select="concat('/Playlist/Genre/', Name)"/>
                  </xsl:call-template>
                </xsl:if>
              </td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
