#!/usr/bin/perl
# Runs the cases of the SPF benchmark through Mail::SPF, a peer.
#
#     mail_spf_peer.pl CASES SERVER
#
# CASES holds one case a line: sender, address and HELO name, separated by
# blanks. SERVER is the name server to ask, which must be a loopback
# address. Prints one JSON object: the seconds the checks took (without
# start-up) and the Mail::SPF result of each case, in order.
use strict;
use warnings;
use JSON::PP;
use Mail::SPF;
use Net::DNS::Resolver;
use Time::HiRes qw(time);

my ($cases_file, $server) = @ARGV;
die "mail_spf_peer: usage: mail_spf_peer.pl CASES SERVER\n" unless defined $server;
die "mail_spf_peer: $server is not a loopback address\n" unless $server =~ /^127\./;

my $resolver = Net::DNS::Resolver->new(nameservers => [$server], recurse => 1, udp_timeout => 10,
                                       retry => 1);
my $spf_server = Mail::SPF::Server->new(dns_resolver => $resolver);

open(my $in, '<', $cases_file) or die "mail_spf_peer: $cases_file: $!\n";
my @cases = map { [split ' '] } grep { /\S/ } <$in>;
close($in);

my @results;
my $start = time;
for my $case (@cases) {
    my ($sender, $address, $helo) = @$case;
    my $request = Mail::SPF::Request->new(scope => 'mfrom', identity => $sender,
                                          ip_address => $address, helo_identity => $helo);
    push @results, $spf_server->process($request)->code;
}
my $seconds = time - $start;
print encode_json({seconds => $seconds, results => \@results}), "\n";
