/*
 * Converts between JSON text and nlohmann::json trees, recursing once for each nested value.
 * Reading picks the kind of value from one peeked byte and passes the first failure straight up
 * through all levels. Writing walks the tree and leaves commas, indentation and escaping to the
 * Writer. Reading reports errors as a Status, while writing throws for the one kind of value that
 * JSON cannot express.
 */
#include "quorvel/json/value.hpp"

#include <stdexcept>

namespace quorvel::json {

// On failure out may hold a partial result, because containers and literals are assigned before
// the rest of their text has been checked.
Status read_value(Reader& reader, nlohmann::json& out) {
    const int c = reader.peek();
    switch (c) {
        case end_of_input: return reader.fail_after_peek(Syntax::eof_while_parsing_value);
        case 'n':
            reader.advance();
            out = nullptr;
            return reader.parse_ident("ull");
        case 't':
        case 'f':
            // Literals consume their first letter here; strings, brackets and numbers leave theirs
            // to the reader's own call.
            reader.advance();
            out = c == 't';
            return reader.parse_ident(c == 't' ? "rue" : "alse");
        case '"': {
            std::string text;
            if (auto status = reader.parse_string(text); !status) return status;
            out = std::move(text);
            return {};
        }
        case '[': {
            // Entering fails when the nesting is too deep, which also bounds the recursion of this
            // function. Each successful enter is paired with a leave on the normal way out; error
            // paths skip it because the whole read is given up.
            if (auto status = reader.enter(); !status) return status;
            out = nlohmann::json::array();
            bool first = true;
            for (;;) {
                bool more = false;
                // Separators and the closing bracket are dealt with in next_element, so more
                // turning false means that the list has ended.
                if (auto status = reader.next_element(first, more); !status) return status;
                if (!more) break;
                // A new element is read in full before it is moved in, so one that fails is not
                // added.
                nlohmann::json element;
                if (auto status = read_value(reader, element); !status) return status;
                out.push_back(std::move(element));
            }
            reader.leave();
            return {};
        }
        case '{': {
            if (auto status = reader.enter(); !status) return status;
            out = nlohmann::json::object();
            bool first = true;
            for (;;) {
                bool more = false;
                if (auto status = reader.next_member(first, more); !status) return status;
                if (!more) break;
                std::string key;
                if (auto status = reader.parse_string(key); !status) return status;
                if (auto status = reader.parse_colon(); !status) return status;
                nlohmann::json member;
                if (auto status = read_value(reader, member); !status) return status;
                // Assignment through the key lets the last duplicate win: {"a":1,"a":2} yields 2.
                // Typed records refuse duplicates instead.
                out[std::move(key)] = std::move(member);
            }
            reader.leave();
            return {};
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number number;
                if (auto status = reader.parse_number(number); !status) return status;
                // Assigning the held alternative as it is keeps unsigned, signed and floating
                // numbers distinct in the tree.
                std::visit([&](auto value) { out = value; }, number);
                return {};
            }
            return reader.fail_after_peek(Syntax::expected_value);
    }
}

void write_value(Writer& writer, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
        // A discarded value is written as null, so the surrounding text stays valid JSON.
        case Type::discarded: writer.null(); return;
        case Type::boolean: writer.boolean(value.get<bool>()); return;
        // Unsigned values need their own case, since those above INT64_MAX would not survive a
        // signed read.
        case Type::number_unsigned: writer.unsigned_integer(value.get<std::uint64_t>()); return;
        case Type::number_integer: writer.signed_integer(value.get<std::int64_t>()); return;
        case Type::number_float: writer.floating(value.get<double>()); return;
        case Type::string: writer.string(value.get_ref<const std::string&>()); return;
        case Type::array:
            writer.begin_array();
            for (const auto& element : value) write_value(writer, element);
            writer.end_array();
            return;
        case Type::object:
            writer.begin_object();
            for (const auto& [key, member] : value.items()) {
                // The key has to go out first: it tells the writer that the next value belongs to
                // it and takes no comma.
                writer.key(key);
                write_value(writer, member);
            }
            writer.end_object();
            return;
        // Leaves the switch for the throw below. Text written for enclosing containers by then
        // stays in the writer.
        case Type::binary: break;
    }
    throw std::logic_error("a binary value has no JSON text");
}

}  // namespace quorvel::json
