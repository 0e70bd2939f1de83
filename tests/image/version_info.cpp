#include "version_info.h"

#include <functional>

namespace image {

namespace {

VersionBlockHeader readHeader(ByteView blob, uint64_t offset, uint64_t limit) {
    VersionBlockHeader header;
    header.offset = offset;
    if (offset + 6 > limit) throw FormatError("version block header overruns its parent");
    header.length = readU16(blob, offset, "version block length");
    header.valueLength = readU16(blob, offset + 2, "version block value length");
    header.type = readU16(blob, offset + 4, "version block type");
    if (header.length < 6 || offset + header.length > limit)
        throw FormatError("version block length overruns its parent");
    uint64_t keyEnd = 0;
    header.key = readTextZ(blob, offset + 6, offset + header.length, "version block key", &keyEnd);
    header.valueOffset = alignUp4(keyEnd);
    return header;
}

uint64_t endOf(const VersionBlockHeader& header) { return header.offset + header.length; }

// Binary values: wValueLength counts bytes.
void requireBinaryValueInside(const VersionBlockHeader& header) {
    if (header.valueOffset + header.valueLength > endOf(header))
        throw FormatError("version block value overruns its block");
}

// Calls `visit` for each child of `parent`; the children start at `first`
// (aligned) and, with their padding, fill the parent exactly.
void forEachChild(ByteView blob, const VersionBlockHeader& parent, uint64_t first,
                  const std::function<void(const VersionBlockHeader&)>& visit) {
    const uint64_t end = endOf(parent);
    for (uint64_t at = alignUp4(first); at < end;) {
        VersionBlockHeader child = readHeader(blob, at, end);
        visit(child);
        at = alignUp4(endOf(child));
    }
}

VersionString readString(ByteView blob, const VersionBlockHeader& header) {
    VersionString entry{header, {}};
    if (header.valueOffset < endOf(header))
        entry.value = readTextZ(blob, header.valueOffset, endOf(header), "version string value");
    return entry;
}

VersionStringTable readStringTable(ByteView blob, const VersionBlockHeader& header) {
    VersionStringTable table{header, {}};
    forEachChild(blob, header, header.valueOffset, [&](const VersionBlockHeader& child) {
        table.strings.push_back(readString(blob, child));
    });
    return table;
}

VersionVar readVar(ByteView blob, const VersionBlockHeader& header) {
    requireBinaryValueInside(header);
    VersionVar var{header, {}};
    for (uint64_t at = 0; at + 2 <= header.valueLength; at += 2)
        var.words.push_back(readU16(blob, header.valueOffset + at, "version var value"));
    return var;
}

FixedFileInfo readFixed(ByteView blob, uint64_t at) {
    auto field = [&](int index) { return readU32(blob, at + 4 * index, "VS_FIXEDFILEINFO"); };
    return {field(0), field(1), field(2),  field(3),  field(4),  field(5), field(6),
            field(7), field(8), field(9), field(10), field(11), field(12)};
}

}  // namespace

VersionInfo readVersionInfo(ByteView blob) {
    VersionInfo info;
    info.root = readHeader(blob, 0, blob.size());
    if (info.root.key != u"VS_VERSION_INFO") throw FormatError("version resource key is not VS_VERSION_INFO");
    requireBinaryValueInside(info.root);
    if (info.root.valueLength < 52) throw FormatError("version resource has no VS_FIXEDFILEINFO");
    info.fixed = readFixed(blob, info.root.valueOffset);

    const uint64_t childrenStart = info.root.valueOffset + info.root.valueLength;
    forEachChild(blob, info.root, childrenStart, [&](const VersionBlockHeader& child) {
        info.children.push_back(child);
        if (child.key == u"StringFileInfo") {
            forEachChild(blob, child, child.valueOffset, [&](const VersionBlockHeader& table) {
                info.stringTables.push_back(readStringTable(blob, table));
            });
        } else if (child.key == u"VarFileInfo") {
            forEachChild(blob, child, child.valueOffset, [&](const VersionBlockHeader& var) {
                info.vars.push_back(readVar(blob, var));
            });
        }
    });
    return info;
}

}  // namespace image
