' The machine's name server is a loopback address where nothing listens:
' every question is refused by an ICMP port unreachable, which Windows
' Sockets reports on the connected socket. Each exchange ends there, not
' after its DNSTimeout of 5 s, and gives its empty answer.
Dim started, elapsed, s
started = Timer
Set o = CreateObject("Kalvora.DNSClass")
r = o.get_a_records("www.example.com")
s = Describe(r)
Check "refused port: no addresses", s, "array[0]:"
r = o.get_spf_records("ip4.spf.example")
Check "refused port: no SPF record", r, ""
r = o.get_rr_a_comma("www.example.net")
Check "refused port: no address text", r, ""
elapsed = Timer - started
If elapsed < 0 Then elapsed = elapsed + 86400
' Three questions that waited out the time-out would take 15 s.
Check "refused port: three questions end within one time-out", elapsed < 5, True
