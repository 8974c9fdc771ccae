' With the lab's noisy responder as the machine's name server: every answer
' comes after forged datagrams (another port, another address, another
' identifier, another question or type, a short one, one without a
' question), and Windows Sockets must deliver the real answer alone.
Dim forgery
For Each forgery In Array("port", "address", "id", "question", "type", "short", "noquestion", "all", "case")
  Set o = CreateObject("Kalvora.DNSClass")
  r = o.get_rr_a_comma(forgery & ".noisy.example")
  Check "the real address behind the forgery " & forgery, r, "192.0.2.77,192.0.2.77"
  r = o.MX_Query(forgery & ".noisy.example")
  Check "the real mail exchanger behind the forgery " & forgery, r, "mx.noisy.example"
Next
' Only forgeries and no answer: the time-out gives the empty answer.
Set o = CreateObject("Kalvora.DNSClass")
r = o.get_rr_a_comma("forged.noisy.example")
Check "no real answer at all", r, ""
