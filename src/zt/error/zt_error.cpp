/*
 * Turns a ZtError into text: the kind's camelCase name, a display text built by visiting the
 * variant, and the two-key payload a failed command returns. message, operator<< and
 * ErrorPayload::from all go through kind_name and display, so a changed display string reaches
 * every output. ZtError::kind() is the variant's index, so kind_name's switch and the order of the
 * variant's alternatives must stay in step with Kind.
 */
#include "zt/error/zt_error.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

namespace zt::error {

namespace {

// Merges several lambdas into one visitor whose operator() overloads are all of theirs.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} be built from lambdas without naming their types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string_view kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::serviceUnreachable:
      return "serviceUnreachable";
    case Kind::authFailed:
      return "authFailed";
    case Kind::timeout:
      return "timeout";
    case Kind::api:
      return "api";
    case Kind::elevationDenied:
      return "elevationDenied";
    case Kind::elevationFailed:
      return "elevationFailed";
    case Kind::platformIo:
      return "platformIo";
    case Kind::invalidInput:
      return "invalidInput";
    case Kind::protocol:
      return "protocol";
    case Kind::portUntrusted:
      return "portUntrusted";
  }
  // Reached only for a Kind value outside the ten enumerators, such as one cast from a stray byte;
  // such a value gets an empty name.
  return "";
}

std::string_view ZtError::detail() const noexcept {
  // The non-template lambdas win over the generic one for the five kinds with a detail string;
  // AuthFailed, Timeout, Api, ElevationDenied and PortUntrusted fall to the generic lambda and
  // give an empty view, so Api's body is not a detail.
  return std::visit(Overloaded{
                        [](const ServiceUnreachable& e) -> std::string_view { return e.detail; },
                        [](const ElevationFailed& e) -> std::string_view { return e.detail; },
                        [](const PlatformIo& e) -> std::string_view { return e.detail; },
                        [](const InvalidInput& e) -> std::string_view { return e.detail; },
                        [](const Protocol& e) -> std::string_view { return e.detail; },
                        [](const auto&) -> std::string_view { return {}; },
                    },
                    data_);
}

std::string ZtError::message() const {
  return display(*this);
}

// std::visit needs one return type, so the kinds without data wrap their literal in std::string.
// There is no generic fallback, so a new kind without its own lambda fails to compile. Example:
// Api{404, "not found"} gives "API error 404: not found".
std::string display(const ZtError& error) {
  return std::visit(
      Overloaded{
          [](const ServiceUnreachable& e) { return "ZeroTier service unreachable: " + e.detail; },
          [](const AuthFailed&) {
            return std::string("authentication failed (401) \u2014 token invalid or stale");
          },
          [](const Timeout&) { return std::string("request timed out"); },
          [](const Api& e) { return "API error " + std::to_string(e.status) + ": " + e.body; },
          [](const ElevationDenied&) { return std::string("elevation denied by user"); },
          [](const ElevationFailed& e) { return "elevation failed: " + e.detail; },
          [](const PlatformIo& e) { return "platform I/O error: " + e.detail; },
          [](const InvalidInput& e) { return "invalid input: " + e.detail; },
          [](const Protocol& e) { return "protocol error: " + e.detail; },
          [](const PortUntrusted& e) {
            // Example: uid 1000 gives "ZeroTier API port held by an untrusted process (uid 1000)"
            // followed by the refusal.
            return "ZeroTier API port held by an untrusted process (uid " + std::to_string(e.uid) +
                   ") \u2014 refusing to send the access token";
          },
      },
      error.data());
}

std::ostream& operator<<(std::ostream& os, const ZtError& error) {
  // Example: a timeout prints "timeout: request timed out".
  return os << kind_name(error.kind()) << ": " << display(error);
}

ErrorPayload ErrorPayload::from(ZtError error) {
  return ErrorPayload{std::string(kind_name(error.kind())), display(error)};
}

std::string to_json(const ErrorPayload& payload) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["kind"] = payload.kind;
  object["message"] = payload.message;
  // Compact output with non-ASCII kept as is; invalid UTF-8 in a message, such as an API body,
  // becomes U+FFFD instead of throwing. ordered_json keeps "kind" ahead of "message".
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::json to_value(const ErrorPayload& payload) {
  // Unlike to_json, this builds a generic value whose keys are sorted; here that gives the same
  // order.
  return nlohmann::json{{"kind", payload.kind}, {"message", payload.message}};
}

}  // namespace zt::error
