^XA
^FO100,100
^BQN,2,3,L,0
^FDBinaryKits.Zpl.Viewer^FS
^XZ