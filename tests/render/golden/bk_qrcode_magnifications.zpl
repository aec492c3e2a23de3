^XA

^FO10,10
^BQN,2,1
^FDMA,BinaryKits.Zpl.Viewer^FS

^FO10,50
^BQN,2,2
^FDMA,BinaryKits.Zpl.Viewer^FS

^FO10,120
^BQN,2,3
^FDMA,BinaryKits.Zpl.Viewer^FS

^FO10,220
^BQN,2,4
^FDMA,BinaryKits.Zpl.Viewer^FS

^FO10,360
^BQN,2,8
^FDMA,BinaryKits.Zpl.Viewer^FS

^XZ