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
              <td><a href="/Browse/Album/{Title}?peerId={/Albums/@PeerId}"><xsl:value-of select="DisplayTitle"/></a></td>
              <td><a href="/Browse/Artist/{Artist}?peerId={/Albums/@PeerId}"><xsl:value-of select="DisplayArtist"/></a></td>
              <td class="number"><xsl:value-of select="Count"/></td>
              <td>
                <xsl:call-template name="playlist-links">
                  <xsl:with-param name="path" select="concat('/Playlist/Album/', Title)"/>
                </xsl:call-template>
              </td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
