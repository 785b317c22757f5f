<?xml version="1.0" encoding="UTF-8"?>
<!-- A friend's albums: each leads to the album's songs and offers their playlists. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Common.xsl"/>

  <xsl:template match="/">
    <html>
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="'Albums'"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="banner">
          <xsl:with-param name="title" select="'Albums'"/>
        </xsl:call-template>
        <p class="tools"><xsl:call-template name="shuffle-switch"/></p>
        <table class="list">
          <tr><th>Album</th><th>Artist</th><th>Songs</th><th>Playlists</th></tr>
          <xsl:for-each select="Albums/Album">
            <tr>
              <td>
                <xsl:call-template name="browse-link">
                  <xsl:with-param name="kind" select="'Album'"/>
                  <xsl:with-param name="name" select="Title"/>
                  <xsl:with-param name="display" select="DisplayTitle"/>
                </xsl:call-template>
              </td>
              <td>
                <xsl:call-template name="browse-link">
                  <xsl:with-param name="kind" select="'Artist'"/>
                  <xsl:with-param name="name" select="Artist"/>
                  <xsl:with-param name="display" select="DisplayArtist"/>
                </xsl:call-template>
              </td>
              <td class="number"><xsl:value-of select="Count"/></td>
              <td>
                <xsl:if test="Title != ''">
                  <xsl:call-template name="playlist-links">
                    <xsl:with-param name="path" select="concat('/Playlist/Album/', Title)"/>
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
