"""What a post-mortem tool reads first in a minidump: its streams, the
exception with the faulting thread's context, the threads, the modules and the
memory it holds. Only what the tests look at, as the minidump format lays it
out for 64-bit processes."""

import struct

THREAD_LIST = 3
MODULE_LIST = 4
MEMORY_LIST = 5
EXCEPTION = 6
SYSTEM_INFO = 7
MEMORY64_LIST = 9

SIGNATURE = b"MDMP"
# Where the x64 CONTEXT keeps the stack pointer and the instruction pointer.
CONTEXT_RSP = 0x98
CONTEXT_RIP = 0xF8
THREAD_SIZE = 48
MODULE_SIZE = 108


class Minidump:
    def __init__(self, data):
        if data[:4] != SIGNATURE:
            raise ValueError("not a minidump")
        count, directory = struct.unpack_from("<II", data, 8)
        self.data = data
        self.streams = {}
        for i in range(count):
            kind, size, rva = struct.unpack_from("<III", data, directory + 12 * i)
            self.streams[kind] = (rva, size)

    def _context(self, location_offset):
        size, rva = struct.unpack_from("<II", self.data, location_offset)
        if size < CONTEXT_RIP + 8:
            raise ValueError("context too short")
        rsp, = struct.unpack_from("<Q", self.data, rva + CONTEXT_RSP)
        rip, = struct.unpack_from("<Q", self.data, rva + CONTEXT_RIP)
        return {"rsp": rsp, "rip": rip}

    def exception(self):
        """{thread, code, address, context: {rsp, rip}} of the exception stream."""
        rva, _ = self.streams[EXCEPTION]
        thread, = struct.unpack_from("<I", self.data, rva)
        code, = struct.unpack_from("<I", self.data, rva + 8)
        address, = struct.unpack_from("<Q", self.data, rva + 24)
        # Thread id, alignment, then a 152-byte MINIDUMP_EXCEPTION.
        return {"thread": thread, "code": code, "address": address,
                "context": self._context(rva + 8 + 152)}

    def threads(self):
        """[(thread id, stack start, stack bytes held)]: a stack whose bytes
        were left out has its range but no place in the file."""
        rva, _ = self.streams[THREAD_LIST]
        count, = struct.unpack_from("<I", self.data, rva)
        found = []
        for i in range(count):
            at = rva + 4 + THREAD_SIZE * i
            thread, = struct.unpack_from("<I", self.data, at)
            start, size, rva = struct.unpack_from("<QII", self.data, at + 24)
            found.append((thread, start, size if rva else 0))
        return found

    def modules(self):
        """[(base, size, file name)]."""
        rva, _ = self.streams[MODULE_LIST]
        count, = struct.unpack_from("<I", self.data, rva)
        found = []
        for i in range(count):
            at = rva + 4 + MODULE_SIZE * i
            base, size, _, _, name_rva = struct.unpack_from("<QIIII", self.data, at)
            length, = struct.unpack_from("<I", self.data, name_rva)
            name = self.data[name_rva + 4:name_rva + 4 + length].decode("utf-16-le")
            found.append((base, size, name))
        return found

    def memory(self):
        """[(start, bytes held)] of the memory lists and the threads' stacks."""
        ranges = [(start, size) for _, start, size in self.threads() if size]
        if MEMORY_LIST in self.streams:
            rva, _ = self.streams[MEMORY_LIST]
            count, = struct.unpack_from("<I", self.data, rva)
            for i in range(count):
                start, size = struct.unpack_from("<QI", self.data, rva + 4 + 16 * i)
                ranges.append((start, size))
        if MEMORY64_LIST in self.streams:
            rva, _ = self.streams[MEMORY64_LIST]
            count, = struct.unpack_from("<Q", self.data, rva)
            for i in range(count):
                ranges.append(struct.unpack_from("<QQ", self.data, rva + 16 + 16 * i))
        return ranges


def read(path):
    with open(path, "rb") as f:
        return Minidump(f.read())
