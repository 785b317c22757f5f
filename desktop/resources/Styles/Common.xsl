<?xml version="1.0" encoding="UTF-8"?>
<!-- What every browse page shares: the page frame with the way back to the
     friends, links that carry the friend, and the song table with its
     playlist links; each song's title plays it. The pages' names in URLs come already percent-encoded,
     except the fixed containers' names, whose spaces are encoded here. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes" doctype-system="about:legacy-compat"/>

  <!-- The text with every space as %20. -->
  <xsl:template name="url-name">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, ' ')">
        <xsl:value-of select="substring-before($text, ' ')"/>
        <xsl:text>%20</xsl:text>
        <xsl:call-template name="url-name">
          <xsl:with-param name="text" select="substring-after($text, ' ')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A file size as a person reads it: bytes, KB or MB (of 1024). -->
  <xsl:template name="size">
    <xsl:param name="bytes"/>
    <xsl:choose>
      <xsl:when test="$bytes &gt;= 1048576">
        <xsl:value-of select="format-number($bytes div 1048576, '0.0')"/>
        <xsl:text> MB</xsl:text>
      </xsl:when>
      <xsl:when test="$bytes &gt;= 1024">
        <xsl:value-of select="format-number($bytes div 1024, '0')"/>
        <xsl:text> KB</xsl:text>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$bytes"/>
        <xsl:text> bytes</xsl:text>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="head">
    <xsl:param name="title"/>
    <head>
      <title><xsl:value-of select="$title"/> - Halvane Media</title>
      <link rel="stylesheet" type="text/css" href="/Styles/Browse.css"/>
      <script type="text/javascript" src="/Scripts/Browse.js"></script>
    </head>
  </xsl:template>

  <!-- The banner with the way back: to the friends, and to the friend's
       containers when the page is one friend's. -->
  <xsl:template name="banner">
    <xsl:param name="title"/>
    <div class="banner">
      <a href="/Browse"><img src="/Images/Logo.png" alt="Halvane Media" class="logo"/></a>
      <div class="trail">
        <a href="/Browse">Friends</a>
        <xsl:if test="/*/@PeerId">
          <xsl:text> › </xsl:text>
          <a href="/Browse/Containers?peerId={/*/@PeerId}">
            <xsl:value-of select="/*/@ScreenName"/>
            <xsl:if test="/*/@Location != ''"> (<xsl:value-of select="/*/@Location"/>)</xsl:if>
          </a>
        </xsl:if>
      </div>
      <h1><xsl:value-of select="$title"/></h1>
    </div>
  </xsl:template>

  <!-- A name leading to its songs ("/Browse/" kind "/" name). A song
       without an artist, album or genre has no such list: its empty name
       is shown as it is, linking nowhere. -->
  <xsl:template name="browse-link">
    <xsl:param name="kind"/>
    <xsl:param name="name"/>
    <xsl:param name="display"/>
    <xsl:choose>
      <xsl:when test="$name != ''">
        <a href="/Browse/{$kind}/{$name}?peerId={/*/@PeerId}"><xsl:value-of select="$display"/></a>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$display"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- PLS, M3U and XSPF links of a song list; the page's script adds the
       shuffle switch to them. -->
  <xsl:template name="playlist-links">
    <xsl:param name="path"/>
    <span class="playlists">
      <img src="/Images/Playlist.png" alt="" class="icon"/>
      <a class="playlist" href="{$path}?peerId={/*/@PeerId}&amp;format=pls">PLS</a>
      <xsl:text> </xsl:text>
      <a class="playlist" href="{$path}?peerId={/*/@PeerId}&amp;format=m3u">M3U</a>
      <xsl:text> </xsl:text>
      <a class="playlist" href="{$path}?peerId={/*/@PeerId}&amp;format=xspf">XSPF</a>
    </span>
  </xsl:template>

  <!-- The photos of a photo page, oldest first (by name when taken at the
       same moment): each its small image leading to the large one, with
       its name below. -->
  <xsl:template name="photo-thumbnails">
    <div class="photos">
      <xsl:for-each select="/Photos/Photo">
        <xsl:sort select="DateTaken" data-type="number"/>
        <xsl:sort select="DisplayName"/>
        <div class="photo">
          <a href="{LargeImageURL}">
            <img src="{SmallImageURL}" alt="{DisplayName}"/>
          </a>
          <div class="caption"><xsl:value-of select="DisplayName"/></div>
        </div>
      </xsl:for-each>
    </div>
  </xsl:template>

  <xsl:template name="shuffle-switch">
    <label class="shuffle"><input type="checkbox" id="shuffle"/> Shuffle</label>
  </xsl:template>

  <!-- A whole song page: heading, the list's playlists (when it has a
       playlist path) and one row per song. -->
  <xsl:template name="songs-page">
    <xsl:param name="title"/>
    <xsl:param name="playlist"/>
    <html>
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="$title"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="banner">
          <xsl:with-param name="title" select="$title"/>
        </xsl:call-template>
        <xsl:if test="$playlist != '' and Songs/Song">
          <p class="tools">
            <xsl:call-template name="playlist-links">
              <xsl:with-param name="path" select="$playlist"/>
            </xsl:call-template>
            <xsl:call-template name="shuffle-switch"/>
          </p>
        </xsl:if>
        <xsl:choose>
          <xsl:when test="Songs/Song">
            <table class="list">
              <tr><th>#</th><th>Title</th><th>Artist</th><th>Album</th><th>Genre</th><th>Size</th></tr>
              <xsl:apply-templates select="Songs/Song"/>
            </table>
          </xsl:when>
          <xsl:otherwise><p class="empty">No songs.</p></xsl:otherwise>
        </xsl:choose>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="Song">
    <xsl:variable name="peer" select="/Songs/@PeerId"/>
    <tr>
      <td class="number"><xsl:value-of select="TrackNumber"/></td>
      <td><a class="song" href="/Play/{$peer}/{Id}"><xsl:value-of select="DisplayTitle"/></a></td>
      <td>
        <xsl:call-template name="browse-link">
          <xsl:with-param name="kind" select="'Artist'"/>
          <xsl:with-param name="name" select="Artist"/>
          <xsl:with-param name="display" select="DisplayArtist"/>
        </xsl:call-template>
      </td>
      <td>
        <xsl:call-template name="browse-link">
          <xsl:with-param name="kind" select="'Album'"/>
          <xsl:with-param name="name" select="Album"/>
          <xsl:with-param name="display" select="DisplayAlbum"/>
        </xsl:call-template>
      </td>
      <td>
        <xsl:call-template name="browse-link">
          <xsl:with-param name="kind" select="'Genre'"/>
          <xsl:with-param name="name" select="Genre"/>
          <xsl:with-param name="display" select="DisplayGenre"/>
        </xsl:call-template>
      </td>
      <td class="number">
        <xsl:call-template name="size">
          <xsl:with-param name="bytes" select="Size"/>
        </xsl:call-template>
      </td>
    </tr>
  </xsl:template>
</xsl:stylesheet>
