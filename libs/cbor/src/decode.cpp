/*
 * Builds a Value tree from the bytes of one CBOR item by recursive descent. read_value pulls a
 * header and read_after picks the form from it: scalars come straight out of the header, strings
 * gather their segments, and tags, arrays and maps call read_value again for what they enclose.
 * One Reader is shared by all of these calls, so they must run in the order of the bytes. A
 * failure is handed up unchanged and the partly built tree is dropped.
 */
#include "quorvel/cbor/decode.hpp"

namespace quorvel::cbor {

namespace ce = cbor_error;

namespace {

Result<Value> read_after(Reader& reader, const Header& header);

// Segments are joined as they come, so the tree does not keep where one ended; a byte string read
// in pieces is written back by write_bytes with one definite length.
Result<Value> read_string(Reader& reader, const Header& header) {
    if (header.kind == Kind::text) {
        std::string text;
        auto done = reader.read_segments(header, [&](base::ByteView s) { text.append(base::as_text(s)); });
        if (!done) return std::unexpected(done.error());
        return Value(std::move(text));
    }
    base::Bytes bytes;
    auto done = reader.read_segments(header, [&](base::ByteView s) { base::append(bytes, s); });
    if (!done) return std::unexpected(done.error());
    return Value(std::move(bytes));
}

// The nested level is held while the enclosed items are read, so the reader's depth limit also
// bounds this recursion. A tag takes a level too, since a chain of tags recurses just as arrays
// within arrays do.
Result<Value> read_container(Reader& reader, const Header& header) {
    return reader.nested([&]() -> Result<Value> {
        if (header.kind == Kind::tag) {
            auto content = read_value(reader);
            if (!content) return content;
            return Value(Tagged{header.argument, std::move(*content)});
        }
        if (header.kind == Kind::array) {
            Array array;  // grows as elements are read, never from the count
            auto done = reader.for_each_element(header, [&]() -> Result<void> {
                auto element = read_value(reader);
                if (!element) return std::unexpected(element.error());
                array.push_back(std::move(*element));
                return {};
            });
            if (!done) return std::unexpected(done.error());
            return Value(std::move(array));
        }
        Map map;
        auto done = reader.for_each_element(header, [&]() -> Result<void> {
            auto key = read_value(reader);
            if (!key) return std::unexpected(key.error());
            // A break code in the value's place fails in read_after, so an indefinite map cannot
            // end between a key and its value.
            auto value = read_value(reader);
            if (!value) return std::unexpected(value.error());
            map.push_back({std::move(*key), std::move(*value)});
            return {};
        });
        if (!done) return std::unexpected(done.error());
        return Value(std::move(map));
    });
}

Result<Value> read_after(Reader& reader, const Header& header) {
    switch (header.kind) {
        case Kind::unsigned_integer: return Value(header.argument);
        case Kind::negative_integer: return Value(Negative{header.argument});
        case Kind::floating: return Value(header.floating);
        case Kind::bytes:
        case Kind::text: return read_string(reader, header);
        case Kind::tag:
        case Kind::array:
        case Kind::map: return read_container(reader, header);
        // A break gets here when it stands where an item must begin, such as right after a tag or
        // as the first byte of the input.
        case Kind::break_code: return fail(ce::InvalidType{describe(header), "non-break"});
        case Kind::simple:
            switch (header.argument) {
                case simple::false_value: return Value(false);
                case simple::true_value: return Value(true);
                case simple::null_value: return Value(Null{});
                case simple::undefined_value: return Value(Undefined{});
                default: return fail(ce::InvalidType{describe(header), "known simple value"});
            }
    }
    return fail(ce::InvalidType{describe(header), "known simple value"});
}

}  // namespace

Result<Value> read_value(Reader& reader) {
    auto header = reader.pull();
    if (!header) return std::unexpected(header.error());
    return read_after(reader, *header);
}

// Reads one item from the front of input and stops there; bytes after it are neither read nor
// reported.
Result<Value> decode(base::ByteView input, std::size_t max_depth) {
    Reader reader(input, max_depth);
    return read_value(reader);
}

}  // namespace quorvel::cbor
