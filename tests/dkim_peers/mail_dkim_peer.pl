#!/usr/bin/perl
# mail_dkim_peer.pl: Mail::DKIM (libmail-dkim-perl) as a peer of the DKIM
# agreement corpus and benchmark.
#
#   mail_dkim_peer.pl sign < JOBS      each line: IN OUT KEYFILE SELECTOR DOMAIN
#                                      METHOD ALGORITHM OVERSIGN
#   mail_dkim_peer.pl verify KEYS FILE...   prints "FILE RESULT" per message
#   mail_dkim_peer.pl time KEYS ROUNDS FILE...  microseconds per verification
#
# KEYS holds lines "selector._domainkey.domain record"; the verifier's DNS
# question is answered from it, so no packet is sent.
use strict;
use warnings;
use Mail::DKIM::Signer;
use Mail::DKIM::Verifier;
use Mail::DKIM::DNS;
use Net::DNS;
use Time::HiRes qw(time);

my %keys;

sub load_keys {
    my ($file) = @_;
    open( my $in, '<', $file ) or die "$file: $!";
    while ( my $line = <$in> ) {
        chomp $line;
        my ( $name, $record ) = split / /, $line, 2;
        $keys{ lc $name } = $record;
    }
    close $in;
    no warnings 'redefine';
    *Mail::DKIM::DNS::query = sub {
        my ( $domain, $type ) = @_;
        my $record = $keys{ lc $domain };
        unless ( defined $record ) {
            $@ = 'NXDOMAIN';
            return;
        }
        my $rr = Net::DNS::RR->new( name => $domain, type => 'TXT', ttl => 300 );
        # A record longer than one string goes in 255-byte pieces.
        $rr->txtdata( unpack( '(A255)*', $record ) );
        return ($rr);
    };
}

sub slurp {
    my ($file) = @_;
    open( my $in, '<:raw', $file ) or die "$file: $!";
    local $/;
    my $text = <$in>;
    close $in;
    return $text;
}

sub verify_text {
    my ($text) = @_;
    my $verifier = Mail::DKIM::Verifier->new();
    $verifier->PRINT($text);
    $verifier->CLOSE();
    my $result = $verifier->result;
    return 'pass'      if $result eq 'pass';
    return 'fail'      if $result eq 'fail';
    return 'none'      if $result eq 'none';
    return 'temperror' if $result eq 'temperror';
    return 'permerror';
}

my $mode = shift @ARGV // '';
if ( $mode eq 'sign' ) {
    while ( my $job = <STDIN> ) {
        chomp $job;
        my ( $in, $out, $keyfile, $selector, $domain, $method, $algorithm, $oversign ) = split / /, $job;
        my $headers = 'from:to:subject:date:message-id:reply-to:cc';
        $headers = "from:from:subject:subject:$headers" if $oversign;
        my $signer = Mail::DKIM::Signer->new(
            Algorithm => $algorithm,
            Method    => $method,
            Domain    => $domain,
            Selector  => $selector,
            KeyFile   => $keyfile,
            Headers   => $headers,
        );
        my $text = slurp($in);
        $signer->PRINT($text);
        $signer->CLOSE();
        open( my $output, '>:raw', $out ) or die "$out: $!";
        print $output $signer->signature->as_string, "\r\n", $text;
        close $output;
    }
}
elsif ( $mode eq 'verify' ) {
    load_keys( shift @ARGV );
    print "$_ ", verify_text( slurp($_) ), "\n" for @ARGV;
}
elsif ( $mode eq 'time' ) {
    load_keys( shift @ARGV );
    my $rounds   = shift @ARGV;
    my @messages = map { slurp($_) } @ARGV;
    my $start    = time;
    for ( 1 .. $rounds ) { verify_text($_) for @messages; }
    printf "%.1f\n", ( time - $start ) * 1e6 / ( $rounds * @messages );
}
else {
    die "usage: mail_dkim_peer.pl sign | verify KEYS FILE... | time KEYS ROUNDS FILE...\n";
}
