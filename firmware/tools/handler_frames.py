#!/usr/bin/env python3
"""Marks the exception handlers' frames as outermost in an image's unwind
information, for debuggers.

An exception handler (the functions named isr_*) runs on its mode's own
stack: the interrupted code's stack pointer is another mode's banked one,
which the handler's frame does not hold, so a debugger that unwinds past
the handler walks the handler's stack as if it were the interrupted code's,
frame after frame. Each handler's frame description in .debug_frame gets
the rule "return address undefined" from its first instruction on (and
again after each rule that would define it): a backtrace ends at the
handler.

Only .debug_frame changes (it is not loaded): not one instruction or byte of
the image does.

usage: handler_frames.py OBJCOPY NM IMAGE.elf
"""
import os
import struct
import subprocess
import sys
import tempfile

DW_CFA_undefined = 0x07
DW_CFA_nop = 0x00
RETURN_ADDRESS = 14  # lr


def handlers(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tT" and parts[2].startswith("isr_"):
            found.add(int(parts[0], 16))
    return found


def uleb(b, i):
    shift = value = 0
    while True:
        byte = b[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, i


def mark_outermost(rules):
    """The rules with the return address made undefined at the start and
    after every rule that would define it again."""
    undefined = bytes([DW_CFA_undefined, RETURN_ADDRESS])
    out = bytearray(undefined)
    i = 0
    while i < len(rules):
        start = i
        op = rules[i]
        i += 1
        high, low = op & 0xC0, op & 0x3F
        defines = False
        if high == 0x40:  # advance_loc
            pass
        elif high == 0x80:  # offset REG, ULEB
            _, i = uleb(rules, i)
            defines = low == RETURN_ADDRESS
        elif high == 0xC0:  # restore REG
            defines = low == RETURN_ADDRESS
        elif op in (0x00, 0x0A, 0x0B):  # nop, remember_state, restore_state
            pass
        elif op in (0x02, 0x03, 0x04):  # advance_loc1/2/4
            i += {0x02: 1, 0x03: 2, 0x04: 4}[op]
        elif op in (0x06, 0x07, 0x08):  # restore_extended, undefined, same_value REG
            reg, i = uleb(rules, i)
            defines = reg == RETURN_ADDRESS and op != 0x07
        elif op in (0x05, 0x09, 0x11, 0x14, 0x15):  # REG, then an operand
            reg, i = uleb(rules, i)
            _, i = uleb(rules, i)
            defines = reg == RETURN_ADDRESS
        elif op in (0x0C, 0x12):  # def_cfa(_sf) REG, OFFSET
            _, i = uleb(rules, i)
            _, i = uleb(rules, i)
        elif op in (0x0D, 0x0E, 0x13, 0x2E):  # one operand
            _, i = uleb(rules, i)
        elif op == 0x0F:  # def_cfa_expression BLOCK
            n, i = uleb(rules, i)
            i += n
        elif op in (0x10, 0x16):  # (val_)expression REG, BLOCK
            reg, i = uleb(rules, i)
            n, i = uleb(rules, i)
            i += n
            defines = reg == RETURN_ADDRESS
        else:
            raise SystemExit("handler_frames: unknown call frame instruction 0x%02x" % op)
        out += rules[start:i]
        if defines:
            out += undefined
    return out


def rewrite(frame, starts):
    """The section with the rule added to the FDEs of functions at `starts`:
    entries are re-laid and FDEs point at their CIEs' new offsets."""
    entries = []  # (old offset, is_cie, body after the id field)
    at = 0
    while at + 4 <= len(frame):
        (length,) = struct.unpack_from("<I", frame, at)
        if length == 0xFFFFFFFF:
            raise SystemExit("handler_frames: 64-bit .debug_frame is not expected")
        if length == 0:
            break
        (cie_id,) = struct.unpack_from("<I", frame, at + 4)
        body = frame[at + 8:at + 4 + length]
        entries.append((at, cie_id == 0xFFFFFFFF, cie_id, bytearray(body)))
        at += 4 + length
    changed = 0
    for old, is_cie, cie_id, body in entries:
        if is_cie or len(body) < 8:
            continue
        (start,) = struct.unpack_from("<I", body, 0)
        if start not in starts:
            continue
        # initial_location and address_range (4 bytes each), then the rules.
        rules = body[8:]
        if rules[:2] == bytes([DW_CFA_undefined, RETURN_ADDRESS]):
            continue  # already done
        body[8:] = mark_outermost(rules)
        changed += 1
    out = bytearray()
    new_offset = {}
    for old, is_cie, cie_id, body in entries:
        while (8 + len(body)) % 4:
            body.append(DW_CFA_nop)
        new_offset[old] = len(out)
        ident = 0xFFFFFFFF if is_cie else new_offset[cie_id]
        out += struct.pack("<II", 4 + len(body), ident) + body
    return bytes(out), changed


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    objcopy, nm, elf = sys.argv[1:]
    starts = handlers(nm, elf)
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "frame")
        subprocess.run([objcopy, "--dump-section", ".debug_frame=" + dump, elf], check=True,
                       capture_output=True)
        with open(dump, "rb") as f:
            frame = f.read()
        new, changed = rewrite(frame, starts)
        if changed == 0:
            return
        with open(dump, "wb") as f:
            f.write(new)
        subprocess.run([objcopy, "--update-section", ".debug_frame=" + dump, elf], check=True)


if __name__ == "__main__":
    main()
