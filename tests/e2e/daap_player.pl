#!/usr/bin/perl
# A scripted music player against a DAAP server: login, update, database
# list, the songs with a "meta" list, and optionally one song played as the
# player asks for it. Prints "database ID NAME", "song ID FORMAT NAME" and
# "fetched ID FILE"; every answer is kept in OUTDIR as a capture.
#
# Usage: daap_player.pl HOST PORT USER-AGENT OUTDIR TAG [SONG-ID]
use strict;
use warnings;
use LWP::UserAgent;
# LWP loads this the first time it writes a request, between the connect and
# the write: some 50 ms of compiling, seconds on a busy machine, while a
# server that hears nothing for 3 s closes the connection. A player writes
# its request as soon as it is connected.
use IO::Uncompress::Gunzip ();
use Time::HiRes qw(clock_gettime CLOCK_MONOTONIC);
use Net::DAAP::DMAP qw(dmap_unpack);

my ($host, $port, $agent, $outdir, $tag, $fetch) = @ARGV;
die "usage: daap_player.pl HOST PORT USER-AGENT OUTDIR TAG [SONG-ID]\n" unless defined $tag;
my $ua = LWP::UserAgent->new(agent => $agent, timeout => 120);
my $base = "http://$host:$port";
my $step = 0;

sub get {
    my ($path, $file) = @_;
    my $asked = clock_gettime(CLOCK_MONOTONIC);
    my $r = $ua->get("$base$path", 'Client-DAAP-Version' => '3.0');
    # How long the request took tells a server's time-out from a refusal.
    die sprintf("GET %s: %s (after %d ms)\n", $path, $r->status_line,
                1000 * (clock_gettime(CLOCK_MONOTONIC) - $asked)) unless $r->is_success;
    $step++;
    $file //= sprintf "%s/%s-%02d.dmap", $outdir, $tag, $step;
    open my $out, '>:raw', $file or die "$file: $!\n";
    print $out $r->content;
    close $out;
    return $r->content;
}

# The leaves named $name anywhere below $tree, in message order.
sub leaves {
    my ($tree, $name) = @_;
    my @found;
    for my $node (@$tree) {
        if (ref $node->[1] eq 'ARRAY') { push @found, leaves($node->[1], $name) }
        elsif ($node->[0] eq $name)   { push @found, $node->[1] }
    }
    return @found;
}

# The containers named $name anywhere below $tree.
sub containers {
    my ($tree, $name) = @_;
    my @found;
    for my $node (@$tree) {
        next unless ref $node->[1] eq 'ARRAY';
        push @found, $node->[1] if $node->[0] eq $name;
        push @found, containers($node->[1], $name);
    }
    return @found;
}

my ($session) = leaves(dmap_unpack(get('/login')), 'dmap.sessionid');
die "no session id\n" unless defined $session;
my ($revision) = leaves(dmap_unpack(get("/update?session-id=$session")), 'dmap.serverrevision');
die "no revision\n" unless defined $revision;
my $query = "session-id=$session&revision-number=$revision";
my $databases = dmap_unpack(get("/databases?$query"));
my @ids = leaves($databases, 'dmap.itemid');
my @names = leaves($databases, 'dmap.itemname');
die "no database\n" unless @ids;
printf "database %d %s\n", $ids[$_], $names[$_] // '' for 0 .. $#ids;
my $db = $ids[0];
my $songs = dmap_unpack(get("/databases/$db/items?type=music&meta=dmap.itemid,dmap.itemname,daap.songformat&$query"));
for my $song (containers($songs, 'dmap.listingitem')) {
    my ($id) = leaves($song, 'dmap.itemid');
    my ($name) = leaves($song, 'dmap.itemname');
    my ($format) = leaves($song, 'daap.songformat');
    printf "song %d %s %s\n", $id, $format // '-', $name // '';
}
if (defined $fetch) {
    my $file = "$outdir/$tag-song-$fetch.mp3";
    get("/databases/$db/items/$fetch.mp3?session-id=$session", $file);
    print "fetched $fetch $file\n";
}
