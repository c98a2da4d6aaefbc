#!/usr/bin/python3
r"""Writes RTF documents whose non-ASCII text is given in a Windows code page, in the
three forms writers use, and the expected plain text of each language:
  LANG-ansicpg.rtf   \ansicpgN and \'hh bytes
  LANG-fcharset.rtf  an \ansicpg1252 document whose font has \fcharsetN, and \'hh bytes
  LANG-unicode.rtf   \uN characters, each followed by its code-page bytes as replacement
  LANG.txt           the expected text, UTF-8
usage: make_codepage_rtf.py FOLDER"""
import os
import sys

SAMPLES = [
    # language, code page, font character set, paragraphs
    ("zh", 936, 134, ["中文：你好，世界！数据恢复 {ok}", "Line 2 \\ 结束"]),
    ("ru", 1251, 204, ["Русский: Привет, мир! Ёё {ok}", "Line 2 \\ конец"]),
    ("ar", 1256, 178, ["العربية: مرحبا بالعالم {ok}", "Line 2 \\ نهاية"]),
]


def escape_ascii(ch):
    return "\\" + ch if ch in "\\{}" else ch


def hex_bytes(data):
    return "".join("\\'%02x" % b for b in data)


def as_codepage(text, cp):
    return "".join(escape_ascii(ch) if ord(ch) < 128 else hex_bytes(ch.encode("cp%d" % cp)) for ch in text)


def as_unicode(text, cp):
    out = []
    for ch in text:
        if ord(ch) < 128:
            out.append(escape_ascii(ch))
            continue
        fallback = ch.encode("cp%d" % cp)
        code = ord(ch) if ord(ch) < 32768 else ord(ch) - 65536
        out.append("\\uc%d\\u%d%s" % (len(fallback), code, hex_bytes(fallback)))
    return "".join(out)


def document(head, body):
    return "{\\rtf1" + head + "\n" + "".join(p + "\\par\n" for p in body) + "}\n"


def main(folder):
    for lang, cp, charset, paragraphs in SAMPLES:
        forms = {
            "ansicpg": document("\\ansi\\ansicpg%d\\deff0{\\fonttbl{\\f0\\fnil Default;}}\\f0 " % cp,
                                [as_codepage(p, cp) for p in paragraphs]),
            "fcharset": document("\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
                                 "{\\f1\\fnil\\fcharset%d Native;}}" % charset,
                                 ["{\\f1 " + as_codepage(p, cp) + "}" for p in paragraphs]),
            "unicode": document("\\ansi\\ansicpg%d " % cp, [as_unicode(p, cp) for p in paragraphs]),
        }
        for form, rtf in forms.items():
            with open(os.path.join(folder, "%s-%s.rtf" % (lang, form)), "w", encoding="ascii") as f:
                f.write(rtf)
        with open(os.path.join(folder, lang + ".txt"), "w", encoding="utf-8") as f:
            f.write("".join(p + "\n" for p in paragraphs))


if __name__ == "__main__":
    main(sys.argv[1])
