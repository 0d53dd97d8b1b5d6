#!/usr/bin/env python3
"""Writes the seed corpus of the definition-file fuzz target into a folder:
the example file and definition files built to hurt the loader. Seeds stay
small (libFuzzer mutates inputs up to the largest seed's length, and every
byte costs in each run); a few kilobytes reach every bound of the loader."""
import pathlib
import sys

out = pathlib.Path(sys.argv[1])
examples = pathlib.Path(__file__).resolve().parent.parent / "examples"
out.mkdir(parents=True, exist_ok=True)

DECL = b'<?xml version="1.0" encoding="utf-8"?>\n'


def printer(host=b"h", ip=b"10.0.0.1", model=b"m", info=b"", alerts=b""):
    return (b'<Printer hostname="' + host + b'" ip="' + ip + b'" modelname="' + model
            + b'">' + info + alerts + b"</Printer>")


def info(status=b"Awake", firmware=b"1.0", kind=b"Printer LP1", part=b"P-1"):
    return (b'<Information status="' + status + b'" firmwareVersion="' + firmware
            + b'" printerType="' + kind + b'" partNumber="' + part + b'"/>')


def alerts(texts):
    return b"<Alerts>" + b"".join(b"<Alert>" + t + b"</Alert>" for t in texts) + b"</Alerts>"


seeds = {
    "example": (examples / "printers.xml").read_bytes(),
    "empty": b"",
    "not-xml": b"printers",
    "no-printer": DECL + b"<Printers/>",
    "root-named-printer": DECL + b'<Printer hostname="root"><Printer hostname="inner"/></Printer>',
    "nested-printers": DECL + b"<P>" + printer(info=info() + printer(b"child")) + b"</P>",
    "grouped": DECL + b"<P><G><H>" + printer() + b"</H></G>" + printer(b"second") + b"</P>",
    "deep-nesting-300": DECL + b"<a>" * 300 + printer() + b"</a>" * 300,
    "deep-nesting-1000": DECL + b"<a>" * 1000 + b"</a>" * 1000,
    "unclosed-nesting": DECL + b"<a>" * 1000,
    "entity-expansion": DECL + b'<!DOCTYPE P [<!ENTITY a "aaaaaaaaaa">'
        + b"".join(b'<!ENTITY %c "%s">' % (ord("b") + i, (b"&%c;" % (ord("a") + i)) * 10)
                   for i in range(9))
        + b"]><P>" + printer(b"&j;", alerts=alerts([b"&j;"])) + b"</P>",
    "entity-in-attribute": DECL + b'<!DOCTYPE P [<!ENTITY x "0123456789abcdefghijklmnopqrstuvwxyz">]>'
        + b"<P>" + printer(b"&x;&x;", model=b"&x;&x;&x;") + b"</P>",
    "external-entity": DECL + b'<!DOCTYPE P [<!ENTITY ext SYSTEM "file:///etc/passwd">]>'
        + b"<P>" + printer(b"&ext;") + b"</P>",
    "external-dtd": DECL + b'<!DOCTYPE P SYSTEM "http://example.invalid/p.dtd"><P>' + printer() + b"</P>",
    "parameter-entity": DECL + b'<!DOCTYPE P [<!ENTITY % p "<!ENTITY q \'x\'>"> %p;]><P>'
        + printer(b"&q;") + b"</P>",
    "invalid-utf8": DECL + b"<P>" + printer(b"h\xff\xfe", model=b"\xc3\x28", alerts=alerts([b"\xed\xa0\x80"])) + b"</P>",
    "latin1": b'<?xml version="1.0" encoding="ISO-8859-1"?><P>'
        + printer(b"h\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9") + b"</P>",
    "utf16": '<?xml version="1.0" encoding="UTF-16"?><P><Printer hostname="h\u00e9\u4e2d"/></P>'.encode("utf-16"),
    "multibyte-at-cut": DECL + b"<P>" + printer(("h" * 27 + "\u00e9\u00e9").encode(),
                                                   model=("\u4e2d" * 20).encode(),
                                                   alerts=alerts([("\U0001F600" * 30).encode()])) + b"</P>",
    "character-references": DECL + b'<P>' + printer(b"&#x1F600;&#xFFFF;&#9;&#10;&#13;&#x10FFFF;") + b"</P>",
    "long-attribute": DECL + b"<P>" + printer(b"h" * 2000) + b"</P>",
    "long-alert": DECL + b"<P>" + printer(alerts=alerts([b"a" * 2000, b"<![CDATA[" + b"c" * 300 + b"]]>"])) + b"</P>",
    "many-attributes": DECL + b"<P><Printer " + b" ".join(b'a%d="v"' % i for i in range(500)) + b"/></P>",
    "printers-1001-bare": DECL + b"<P>" + b"<Printer/>" * 1001 + b"</P>",
    "alerts-20": DECL + b"<P>" + printer(info=info(), alerts=alerts([b"alert %d" % i for i in range(20)])) + b"</P>",
    "empty-alerts": DECL + b"<P>" + printer(alerts=alerts([b"", b"second", b"   ", b""])) + b"</P>",
    "two-informations": DECL + b"<P>" + printer(info=info() + info(b"Unreachable")) + b"</P>",
    "namespaces": DECL + b'<x:P xmlns:x="urn:x"><x:Printer hostname="ns"/><Printer xmlns="urn:y" hostname="d"/></x:P>',
    "comments-pi": DECL + b"<P><!-- c --><?pi data?>" + printer() + b"<!---->" + b"</P>",
    "nul-reference": DECL + b"<P>" + printer(b"a&#0;b") + b"</P>",
    "truncated": DECL + b"<P>" + printer()[:-5],
}

for name, content in seeds.items():
    if isinstance(content, str):
        content = content.encode()
    (out / name).write_bytes(content)
print(f"{len(seeds)} seeds in {out}")
