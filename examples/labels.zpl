// Label templates for the packing line, kept in the driver's setting "Zebra.ConfigFile".
// A template runs from the line after its BEGIN marker to the next END marker; the rest
// of the BEGIN line is its title (markers count even inside comments, so they are not
// written here in brackets). The driver numbers the templates 0, 1, 2 in this order and
// replaces each tag &N by variable N (0 to 50). Lines end with CR LF.
// Check this file with: prandle check labels.zpl

// Template 0: shipping label, 4 x 6 in at 203 dpi.
//   &1 consignee, &2 street, &3 postal code and city, &4 order number (Code 128),
//   &5 weight in kg (print with --decimals 1), &6 ship date
[BEGIN] Shipping label 4x6
^XA
^CI28
^PW812
^LL1218
^FO40,40^A0N,36,36^FDShip to:^FS
^FO40,90^A0N,56,56^FD&1^FS
^FO40,160^A0N,40,40^FD&2^FS
^FO40,210^A0N,40,40^FD&3^FS
^FO40,290^GB732,4,4^FS
^FO40,330^A0N,32,32^FDOrder^FS
^FO40,370^BY3^BCN,160,Y,N,N^FD&4^FS
^FO40,620^A0N,40,40^FDWeight: &5 kg^FS
^FO40,680^A0N,40,40^FDShipped: &6^FS
^XZ
[END]

// Template 1: product label, 2 x 1 in.
//   &10 product name, &11 item number (Code 128), &12 price (print with --decimals 2)
[BEGIN] Product label 2x1
^XA
^CI28
^PW406
^LL203
^FO20,15^A0N,28,28^FD&10^FS
^FO20,50^BY2^BCN,70,Y,N,N^FD&11^FS
^FO260,160^A0N,30,30^FDEUR &12^FS
^XZ
[END]

// Template 2: pallet label with a QR code that links to the tracking page.
//   A "//" starts a comment even inside field data, so the address writes the slashes
//   of "https://" as _2F after ^FH.
//   &20 pallet number, &21 cartons on the pallet, &22 destination
[BEGIN] Pallet label 4x6
^XA
^CI28
^PW812
^LL1218
^FO40,40^A0N,60,60^FDPallet &20^FS
^FO40,120^A0N,40,40^FD&21 cartons for &22^FS
^FO40,200^BQN,2,8^FH^FDQA,https:_2F_2Ftrack.example.com/p/&20^FS
^XZ
[END]
