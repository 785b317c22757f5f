<?xml version="1.0" encoding="UTF-8"?>
<!-- The friends online: each leads to the friend's containers. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Common.xsl"/>

  <xsl:template match="/">
    <html>
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="'Friends'"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="banner">
          <xsl:with-param name="title" select="'Friends'"/>
        </xsl:call-template>
        <xsl:choose>
          <xsl:when test="Peers/Peer">
            <table class="list">
              <tr><th>Friend</th><th>Computer</th><th>Songs</th><th>Photos</th><th>Cached</th></tr>
              <xsl:apply-templates select="Peers/Peer"/>
            </table>
          </xsl:when>
          <xsl:otherwise><p class="empty">No friend is online.</p></xsl:otherwise>
        </xsl:choose>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="Peer">
    <tr>
      <td><a href="/Browse/Containers?peerId={Id}"><xsl:value-of select="ScreenName"/></a></td>
      <td><xsl:value-of select="Location"/></td>
      <td class="number"><xsl:value-of select="SongCount"/></td>
      <td class="number"><xsl:value-of select="PhotoCount"/></td>
      <td class="number">
        <xsl:if test="Completion">
          <span class="meter"><span style="width: {Completion}%"></span></span>
          <xsl:value-of select="Completion"/>%
        </xsl:if>
      </td>
    </tr>
  </xsl:template>
</xsl:stylesheet>
