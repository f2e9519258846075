/*
 * Explicit instantiation definitions for the JSON readers and writers of the model records.
 * models.hpp declares each one extern template, so other translation units link to these single
 * copies instead of instantiating their own. Each line here must match one of those extern
 * declarations: a type declared there but missing here is never instantiated and fails at link
 * time.
 */
#include "zt/models/models.hpp"

// The readers and writers of the records every consumer uses are compiled once, here.
namespace json {

template ReadResult<zt::models::NodeStatus> read<zt::models::NodeStatus>(std::string_view);
template ReadResult<zt::models::Network> read<zt::models::Network>(std::string_view);
template ReadResult<std::vector<zt::models::Network>> read<std::vector<zt::models::Network>>(
    std::string_view);
template ReadResult<std::vector<zt::models::Peer>> read<std::vector<zt::models::Peer>>(
    std::string_view);
template ReadResult<zt::models::Moon> read<zt::models::Moon>(std::string_view);
template ReadResult<std::vector<zt::models::Moon>> read<std::vector<zt::models::Moon>>(
    std::string_view);
// Wrap is only read, which is the envelope of the status settings, so no writer of it is
// instantiated.
template ReadResult<zt::models::Wrap> read<zt::models::Wrap>(std::string_view);

template std::string to_json<zt::models::NodeStatus>(const zt::models::NodeStatus&);
template std::string to_json<zt::models::Network>(const zt::models::Network&);
template std::string to_json<std::vector<zt::models::Network>>(
    const std::vector<zt::models::Network>&);
template std::string to_json<std::vector<zt::models::Peer>>(const std::vector<zt::models::Peer>&);
template std::string to_json<zt::models::Moon>(const zt::models::Moon&);
template std::string to_json<std::vector<zt::models::Moon>>(const std::vector<zt::models::Moon>&);

// to_value and to_value_text are compiled here only for the status, network list and peer list;
// other types are instantiated wherever they are used.
template nlohmann::json to_value<zt::models::NodeStatus>(const zt::models::NodeStatus&);
template nlohmann::json to_value<std::vector<zt::models::Network>>(
    const std::vector<zt::models::Network>&);
template nlohmann::json to_value<std::vector<zt::models::Peer>>(
    const std::vector<zt::models::Peer>&);

template std::string to_value_text<zt::models::NodeStatus>(const zt::models::NodeStatus&);
template std::string to_value_text<std::vector<zt::models::Network>>(
    const std::vector<zt::models::Network>&);
template std::string to_value_text<std::vector<zt::models::Peer>>(
    const std::vector<zt::models::Peer>&);

}  // namespace json
