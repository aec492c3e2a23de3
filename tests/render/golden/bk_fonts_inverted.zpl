^XA

^LH0,0
^FWI

^A0,50,0
^FO10,0
^FDFont1 Demo Text^FS

^A1,50,0
^FO10,100
^FDFont2 Demo Text^FS

^AA,80,0
^FO10,200
^FDFont3 Demo Text^FS

^AB,50,0
^FO10,300
^FDFont4 Demo Text^FS

^AC,20,0
^FO10,400
^FDFont5 Demo Text^FS

^AD,0,20
^FO10,500
^FDFont6 Demo Text^FS

^AD,20,20
^FO10,600
^FDFont7 Demo Text^FS

^ADR,0,20
^FO800,10
^FDFont8 Demo Text^FS

^XZ