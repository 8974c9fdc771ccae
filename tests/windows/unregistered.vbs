' After regsvr32 /u the class can no longer be created.
Set o = CreateObject("Kalvora.DNSClass")
CheckRaised "CreateObject after unregistering"
