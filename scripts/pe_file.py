# Reads the headers of a 64-bit Windows executable or DLL (PE32+): its sections, its data
# directories and TLS callbacks, and where in the file an address of the loaded image lies. For
# scripts/check-imports and its test (testkit/scripts/check_imports_test.sh), which also patches
# copies through it.
import struct


class PeError(Exception):
    pass


class PeFile:
    def __init__(self, path, writable=False):
        self.file = open(path, "r+b" if writable else "rb")
        if self.at(0, 2) != b"MZ":
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", self.at(0x3C, 4))[0]
        if self.at(pe, 4) != b"PE\0\0":
            raise PeError("no PE header")
        sections, symbols_at, symbols, optional_size = struct.unpack_from(
            "<2xH4xIIH", self.at(pe + 4, 18))
        optional = pe + 24
        if struct.unpack_from("<H", self.at(optional, 2))[0] != 0x20B:
            raise PeError("not PE32+")
        self.image_base = struct.unpack_from("<Q", self.at(optional + 24, 8))[0]
        self.directory_count = struct.unpack_from("<I", self.at(optional + 108, 4))[0]
        self.directories = optional + 112
        # A name longer than eight characters (".gnu_debuglink") is "/N": offset N into the
        # string table that follows the symbol table, which a stripped file keeps for them.
        strings = symbols_at + 18 * symbols
        self.sections = []
        for i in range(sections):
            name, vsize, va, rsize, raw = struct.unpack_from(
                "<8sIIII", self.at(optional + optional_size + 40 * i, 24))
            name = name.rstrip(b"\0").decode("latin-1")
            if name.startswith("/") and name[1:].isdigit() and symbols_at:
                self.file.seek(strings + int(name[1:]))
                name = self.file.read(256).split(b"\0")[0].decode("latin-1")
            # What lies past the raw data (or past the section's size in memory) is not in the file.
            self.sections.append((name, va, min(vsize, rsize) if vsize else rsize, raw))

    def at(self, offset, size):
        self.file.seek(offset)
        data = self.file.read(size)
        if len(data) != size:
            raise PeError(f"{size} bytes at {offset:#x} run past the end of the file")
        return data

    def put(self, offset, data):
        self.file.seek(offset)
        self.file.write(data)

    def directory_at(self, index):
        """Where the data directory INDEX (its address and size) lies in the file."""
        if index >= self.directory_count:
            raise PeError(f"no data directory {index}")
        return self.directories + 8 * index

    def directory(self, index):
        """The address (relative to the image base) and size of data directory INDEX."""
        return struct.unpack_from("<II", self.at(self.directory_at(index), 8))

    def offset(self, rva):
        """Where the byte at RVA (relative to the image base) lies in the file."""
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise PeError(f"address {self.image_base + rva:#x} lies in no section's data")

    def section(self, wanted):
        for name, _, size, raw in self.sections:
            if name == wanted:
                return self.at(raw, size)
        return None

    def tls_callback_array(self):
        """Where the TLS directory's null-terminated list of callback addresses lies in the file;
        None without a TLS directory (data directory 9)."""
        rva, _ = self.directory(9)
        if rva == 0:
            return None
        # IMAGE_TLS_DIRECTORY64: raw data start and end, the index's address, then the list's.
        callbacks = struct.unpack_from("<Q", self.at(self.offset(rva) + 24, 8))[0]
        return self.offset(callbacks - self.image_base)

    def tls_callbacks(self):
        """The TLS callbacks' addresses in the order the loader calls them."""
        array = self.tls_callback_array()
        found = []
        while array is not None:
            callback = struct.unpack_from("<Q", self.at(array + 8 * len(found), 8))[0]
            if callback == 0:
                break
            found.append(callback)
        return found
