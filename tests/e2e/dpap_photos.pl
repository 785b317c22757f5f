#!/usr/bin/perl
# A photo client against a DPAP server (Net::DPAP::Client): logs in, lists
# the albums and saves every image's thumbnail into OUTDIR. Prints
# "album NAME COUNT" and "thumbnail ID FILE".
#
# Usage: dpap_photos.pl HOST PORT OUTDIR TAG
use strict;
use warnings;
use Net::DPAP::Client;

my ($host, $port, $outdir, $tag) = @ARGV;
die "usage: dpap_photos.pl HOST PORT OUTDIR TAG\n" unless defined $tag;
# The library has no accessors for some fields the server sends.
Net::DPAP::Client::Album->mk_accessors(qw(kind));
Net::DPAP::Client::Image->mk_accessors(qw(imagefilesize));
# The client's item listing asks for fields without the item id, and the
# server sends only the fields asked for: the id is added to the request.
my $get = \&Net::DPAP::Client::_do_get;
{
    no warnings 'redefine';
    *Net::DPAP::Client::_do_get = sub {
        my ($self, $path, @form) = @_;
        for (my $i = 0; $i < @form; $i += 2) {
            $form[$i + 1] = "dmap.itemid,$form[$i + 1]" if $form[$i] eq 'meta' && $path =~ m{/items$};
        }
        return $get->($self, $path, @form);
    };
}
my $client = Net::DPAP::Client->new;
$client->hostname($host);
$client->port($port);
for my $album ($client->connect) {
    printf "album %s %d\n", $album->name, $album->count;
    for my $image (@{$album->images}) {
        my $id = $image->id;
        my $file = "$outdir/$tag-thumb-$id.jpg";
        open my $out, '>:raw', $file or die "$file: $!\n";
        print $out $image->thumbnail;
        close $out;
        print "thumbnail $id $file\n";
    }
}
