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
' The system resolver asks the silent server too, with time-outs of its
' own (seconds per attempt); GetIPAddress waits for it at most the
' DNSTimeout of 100 ms and reports the resolver's try-again code. Twenty
' lookups leave their resolver threads running past the wait and past
' the end of the script: they must neither hold the calls nor touch what
' the calls have freed.
Dim started, elapsed, e, i, all_empty, all_try_again
all_empty = True
all_try_again = True
started = Timer
For i = 1 To 20
  e = ""
  r = o.GetIPAddress("mail" & i & ".nowhere.example", e)
  If r <> "" Then all_empty = False
  If e <> "Windows Sockets error  11002 has occurred. Unable to successfully get Host Name." & _
    Chr(13) & Chr(10) Then all_try_again = False
Next
elapsed = Timer - started
If elapsed < 0 Then elapsed = elapsed + 86400
Check "silent resolver: no address", all_empty, True
Check "silent resolver: the try-again message", all_try_again, True
Check "silent resolver: twenty lookups end within their bounds", elapsed < 8, True
