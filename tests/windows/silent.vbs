' With the lab's silent server as the machine's name server and a
' DNSTimeout of 100 ms, every question waits out its time-out through
' Windows Sockets and gives its empty answer.
Dim s
Set o = CreateObject("Kalvora.DNSClass")
r = o.get_a_records("www.example.com")
s = Describe(r)
Check "silent server: no addresses", s = "array[0]:" Or s = "array[1]:", True
r = o.get_spf_records("ip4.spf.example")
Check "silent server: no SPF record", r, ""
r = o.PTR_Query("192.0.2.10")
Check "silent server: no host name", r, ""
r = o.has_mx("sub.example.com")
Check "silent server: no mail exchangers", r, False
r = o.eval_spf("ip4.spf.example", "192.0.2.5", "v=spf1 ip4:192.0.2.0/24 -all", "", "pass")
Check "silent server: the default policy decides", r, True
