#!/usr/bin/perl
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads a TAP stream with TAP::Parser, as Perl's harness (and CI servers'
# TAP importers) read it, and prints what it found, one fact a line,
# tab-separated:
#   version N
#   test ok|not ok NUMBER DESCRIPTION [skip REASON]
#   yaml KEY VALUE            (a diagnostic block's key; a list, one line an item)
#   bailout REASON
#   plan PLANNED RUN          and the parser's verdict:
#   error TEXT                (each parse error)
# Usage: tap_summary.pl FILE
use strict;
use warnings;
use TAP::Parser;

open my $in, '<:raw', $ARGV[0] or die "$ARGV[0]: $!";
my $tap = do { local $/; <$in> };
my $parser = TAP::Parser->new({ tap => $tap });
binmode STDOUT, ':raw';
while (my $result = $parser->next) {
    if ($result->is_version) {
        print "version\t", $result->version, "\n";
    } elsif ($result->is_test) {
        my $line = join "\t", 'test', ($result->is_actual_ok ? 'ok' : 'not ok'), $result->number,
            $result->description;
        $line .= "\tskip\t" . $result->explanation if $result->has_skip;
        print "$line\n";
    } elsif ($result->is_yaml) {
        my $data = $result->data;
        for my $key (sort keys %$data) {
            my $value = $data->{$key};
            for my $item (ref $value eq 'ARRAY' ? @$value : ($value)) {
                print "yaml\t$key\t$item\n";
            }
        }
    } elsif ($result->is_bailout) {
        print "bailout\t", $result->explanation, "\n";
    }
}
print "plan\t", ($parser->tests_planned // 'none'), "\t", $parser->tests_run, "\n";
print "error\t$_\n" for $parser->parse_errors;
