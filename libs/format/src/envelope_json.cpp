/*
 * Converts authentication blocks to and from JSON and reads worker envelopes; each function only
 * picks the type or the output form, and the shared json templates do the reading and writing.
 */
#include "quorvel/format/envelope_json.hpp"

#include "manifest_schema.hpp"
#include "quorvel/json/document.hpp"

namespace quorvel::format {

JsonResult<AuthenticationBlock> parse_authentication_block_json(std::string_view text) {
    return json::read_document<AuthenticationBlock>(text);
}

JsonResult<WorkerEnvelope> parse_worker_envelope_json(std::string_view text) {
    return json::read_document<WorkerEnvelope>(text);
}

void serialize_authentication_block_json(const AuthenticationBlock& block, json::Writer& writer) {
    json::write(writer, block);
}

std::string authentication_block_to_pretty_json(const AuthenticationBlock& block) {
    return json::to_pretty_json(block);
}

}  // namespace quorvel::format
