^XA

^LH0,10

^FX Multiline text with enough space in field block

^FO10,0
^A0N,100,100
^FB800,3,0,L,0
^FDFirst line\&Second line^FS

^FX Multiline text with too little space

^FO10,400
^A0N,100,100
^FB400,3,0,L,0
^FDFirst line\&Second line^FS

^XZ