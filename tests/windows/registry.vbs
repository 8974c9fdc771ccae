' IP Helper names the silent server but no domain, so the TCP/IP
' parameters in the registry are read too: there "NameServer" names the
' silent server as well and "DhcpNameServer", read after it, names
' Unbound. The last server value wins, so the questions are answered.
Set o = CreateObject("Kalvora.DNSClass")
r = o.get_rr_a_comma("www.example.com")
Check "the registry's DhcpNameServer is asked", r, "192.0.2.1,192.0.2.2,192.0.2.2"
r = o.get_spf_records("ip4.spf.example")
Check "an SPF record through the registry's server", r, "v=spf1 ip4:192.0.2.0/24 -all"
