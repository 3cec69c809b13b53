#!/usr/bin/perl
# Prints every entry of one tag of a compound index as "key|recno", in the
# order Perl XBase (Debian libdbd-xbase-perl, an independent reader) walks it.
# Usage: cdx_perl_dump.pl FILE.cdx TAG [char|num]
# Character keys come without their trailing blanks; numeric keys as Perl
# prints the decoded number.
use strict;
use warnings;
use XBase::Index;

my ($file, $tag, $type) = @ARGV;
die "usage: $0 FILE.cdx TAG [char|num]\n" unless defined $tag;
$type = 'char' unless defined $type;
my %types = (char => 'C', num => 'N');
die "unknown type $type\n" unless exists $types{$type};

my $index = XBase::Index->new($file, 'tag' => $tag, 'type' => $types{$type})
    or die "cannot open $file tag $tag: " . XBase::Index->errstr . "\n";
$index->prepare_select or die $index->errstr;
while (my ($key, $recno) = $index->fetch) {
    print "$key|$recno\n";
}
