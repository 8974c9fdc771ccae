' EDNS turned off ("DNSUseEDNS" 0) and NSD as the machine's name server:
' every answer beyond 512 bytes comes truncated and is asked again over
' TCP through Windows Sockets, from another server than the table's
' Unbound. A record lost on the way would read "" and let every address
' pass.
Set o = CreateObject("Kalvora.DNSClass")
r = o.get_spf_records("ip4.spf.example")
Check "a small answer in one datagram without EDNS", r, "v=spf1 ip4:192.0.2.0/24 -all"
r = o.get_spf_records("medium.large.example")
Check "1 KB of TXT over TCP", r, "v=spf1 ip4:198.51.100.0/24 -all"
r = o.get_spf_records("big.large.example")
Check "3 KB of TXT over TCP", r, "v=spf1 ip4:192.0.2.0/24 -all"
r = o.get_cid_records("big.large.example")
Check "a Caller-ID record behind 2 KB of TXT over TCP", r, _
  "<ep xmlns='http://ms.net/1'><out><m><a>192.0.2.1</a></m></out></ep>"
Set o = CreateObject("Kalvora.DNSClass")
r = o.eval_spf("medium.large.example", "198.51.100.7", "", "", "pass")
Check "the record over TCP lets its own network pass", r, True
r = o.eval_spf("medium.large.example", "203.0.113.9", "", "", "pass")
Check "the record over TCP fails another address", r, False
r = o.eval_cid("big.large.example", "192.0.2.2", "", "", "pass")
Check "the Caller-ID record over TCP fails another address", r, False
