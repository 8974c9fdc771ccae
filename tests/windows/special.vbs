' What only a script host shows: literals and variables as arguments,
' omitted optional and required arguments, names in any letter case, Integer
' conversions, arrays as VBScript indexes them, and errors for calls that
' do not fit a method. Appended to the cases of the answer table by
' tests/windows/make_vbs.py; Check, CheckRaised and Describe come from there.
Dim d, e, h, n, s

' Method names in any letter case.
Set o = CreateObject("Kalvora.DNSClass")
d = "www.example.com"
r = o.GET_RR_A_COMMA(d)
Check "upper-case name", r, "192.0.2.1,192.0.2.2,192.0.2.2"
r = o.Get_A_Records(d)
Check "mixed-case name", Describe(r), "array[3]:192.0.2.1,192.0.2.2,192.0.2.2"

' The list shape as VBScript indexes it: N items, N + 1 entries, the last
' one repeated, so "For i = 0 To UBound(r) - 1" sees every item once.
Check "UBound of two addresses", UBound(r), 2
Check "last entry repeats the one before", r(2), r(1)
r = o.get_mx_records("sub.example.com")
Check "UBound of two mail exchangers", UBound(r), 2
Check "best mail exchanger first", r(0), "mx1.sub.example.com"
' Nothing found is either shape: no entry, or the single entry "".
r = o.get_a_records("nothing.example.com")
s = Describe(r)
Check "no addresses", s = "array[0]:" Or s = "array[1]:", True

' A literal for a by-reference argument: the method runs on a private copy.
Set o = CreateObject("Kalvora.DNSClass")
r = o.check_spf("v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.5", "user@spf.example", "pass")
Check "check_spf with literals", r, True
' A variable in parentheses is passed by value: it keeps its text.
d = "user@spf.example"
Set o = CreateObject("Kalvora.DNSClass")
r = o.check_spf("v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.5", (d), "pass")
Check "check_spf with a parenthesised variable", r, True
Check "a parenthesised variable is not written", d, "user@spf.example"
' The same variable by reference is normalised in place.
r = o.check_spf("v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.5", d, "pass")
Check "the variable is normalised in place", d, "spf.example"

' lookup_rbl and lookup_rwl write the host's first address into remotehost.
Set o = CreateObject("Kalvora.DNSClass")
h = "www.example.net"
r = o.lookup_rwl(h, "wl.lists.example")
Check "lookup_rwl for a host name", r, ""
Check "lookup_rwl replaces the host name", h, "192.0.2.60"
h = "nothing.example.com"
r = o.lookup_rbl(h, "bl.lists.example")
Check "lookup_rbl for a name without address", r, ""
Check "lookup_rbl empties a name without address", h, ""

' GetIPAddress through Windows Sockets: both arguments are optional, and
' serrmsg changes only when the lookup fails.
Set o = CreateObject("Kalvora.DNSClass")
r = o.GetIPAddress()
Check "GetIPAddress without arguments raises no error", Err.Number, 0
r = o.GetIPAddress("www.example.net")
Check "GetIPAddress of a host name", r, "192.0.2.60"
r = o.GetIPAddress(" 192.0.2.77 ")
Check "GetIPAddress trims blanks", r, "192.0.2.77"
e = "kept"
r = o.GetIPAddress("127.0.0.1", e)
Check "GetIPAddress of a dotted quad", r, "127.0.0.1"
Check "serrmsg after a success", e, "kept"
e = "kept"
r = o.GetIPAddress("no-such-host.invalid", e)
Check "GetIPAddress of an unknown host", r, ""
Check "serrmsg after a failure", e, "Windows Sockets error  11001 has occurred. Unable to successfully get Host Name." & Chr(13) & Chr(10)
r = o.GetIPAddress("no-such-host.invalid", "a literal")
Check "a literal serrmsg", r, ""

' The Integer of is_in_range: a literal, a variable, text that reads as a
' number; a value beyond 16 bits does not fit.
Set o = CreateObject("Kalvora.DNSClass")
r = o.is_in_range("192.0.2.77", "192.0.2.0", 24)
Check "is_in_range with a literal", r, True
n = 16
r = o.is_in_range("192.1.2.77", "192.0.2.0", n)
Check "is_in_range with a variable", r, False
n = "8"
r = o.is_in_range("192.1.2.77", "192.0.2.0", n)
Check "is_in_range with text", r, True
r = o.is_in_range("192.0.2.77", "192.0.2.0", 70000)
CheckRaised "is_in_range with a range beyond 16 bits"
r = o.is_in_range("192.0.2.77", "192.0.2.0", "many")
CheckRaised "is_in_range with a range that is no number"

' Calls that fit no method.
r = o.reverse_ip("192.0.2.1", "one too many")
CheckRaised "one argument too many"
r = o.reverse_ip()
CheckRaised "a missing argument that is not optional"

' A place left empty passes the marker of an omitted argument: for one
' that is not optional the call fails with "Argument not optional" (449),
' and the method does not run.
Const argument_not_optional = 449
d = "user@acc.test"
r = Empty
r = o.check_spf(, "192.0.2.1", d, "")
CheckRaisedNumber "check_spf without its first argument", argument_not_optional
Check "check_spf without its first argument gives no result", IsEmpty(r), True
Check "check_spf without its first argument writes nothing", d, "user@acc.test"
r = o.check_spf("v=spf1 +all", , d, "")
CheckRaisedNumber "check_spf without its second argument", argument_not_optional
o.check_spf , "192.0.2.1", "acc.test", ""
CheckRaisedNumber "check_spf as a statement without its first argument", argument_not_optional
h = "www.example.net"
r = o.lookup_rbl(, "bl.lists.example")
CheckRaisedNumber "lookup_rbl without remotehost", argument_not_optional
r = o.is_in_range("192.0.2.77", , 24)
CheckRaisedNumber "is_in_range without ipmask", argument_not_optional
r = o.get_headermail(, "from")
CheckRaisedNumber "get_headermail without headerblock", argument_not_optional
' GetIPAddress's two arguments stay optional, left empty or left off.
e = "kept"
r = o.GetIPAddress(, e)
Check "GetIPAddress with sHost left empty raises no error", Err.Number, 0
r = o.GetIPAddress("127.0.0.1")
Check "GetIPAddress with serrmsg left off", r, "127.0.0.1"
r = o.no_such_method("x")
CheckRaised "an unknown method"

' A call as a statement: no result is asked for.
o.get_a_records "www.example.com"
Check "a call as a statement", Err.Number, 0

' Quotes inside a header field's text.
s = "From: " & Chr(34) & "Ann" & Chr(34) & " <ann@example.com>" & Chr(13) & Chr(10) & Chr(13) & Chr(10)
r = o.get_headermail(s, "from")
Check "get_headermail with a quoted name", r, "ann@example.com"
