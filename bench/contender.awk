# The awk contender of the side-by-side script (run with mawk): template 0 of the templates file
# cut once into the runs between its tags, each CSV row (a header of "&N" names, fields without
# quotes or commas) printed with its numbers at DECIMALS decimals.
#
#     mawk -v decimals=2 -v templates=TEMPLATES -f contender.awk CSV > OUT
BEGIN {
    FS = ","
    body = ""
    inside = 0
    while ((getline line < templates) > 0) {
        if (!inside) {
            if (index(line, "[BEGIN]") > 0)
                inside = 1
            continue
        }
        at = index(line, "[END]")
        if (at > 0) {
            body = body substr(line, 1, at - 1)
            break
        }
        body = body line "\n"
    }
    runs = 0
    while (match(body, /&[0-9][0-9]?/)) {
        literal[runs] = substr(body, 1, RSTART - 1)
        tag[runs] = substr(body, RSTART + 1, RLENGTH - 1) + 0
        runs++
        body = substr(body, RSTART + RLENGTH)
    }
    last = body
    fmt = "%." decimals "f"
}
NR == 1 {
    for (c = 1; c <= NF; c++) {
        name = $c
        sub(/\r$/, "", name)
        column[c] = substr(name, 2) + 0
    }
    next
}
{
    sub(/\r$/, "")
    for (c = 1; c <= NF; c++) {
        if ($c ~ /^-?[0-9]+(\.[0-9]*)?$/ || $c ~ /^-?\.[0-9]+$/)
            value[column[c]] = sprintf(fmt, $c)
        else
            value[column[c]] = $c
    }
    label = ""
    for (r = 0; r < runs; r++)
        label = label literal[r] value[tag[r]]
    printf "%s", label last
}
