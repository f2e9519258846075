// The one error type of the native side, and the payload a failed command hands to the page.
//
//   zt::error::Result<T>   std::expected<T, ZtError>; errors are returned, never thrown.
//   ZtError                a tagged union of ten kinds, built with its named factories:
//                            return std::unexpected(ZtError::invalid_input(detail));
//   display(err)           the fixed display text of the kind with its data inserted
//   ErrorPayload::from     {kind name, display text}, written as {"kind":...,"message":...}
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace zt::error {

// Declaration order matters: the enumerator value is the kind's row number.
enum class Kind : std::uint8_t {
  serviceUnreachable,
  authFailed,
  timeout,
  api,
  elevationDenied,
  elevationFailed,
  platformIo,
  invalidInput,
  protocol,
  portUntrusted,
};

// The camelCase kind name, also carried in ErrorPayload::kind ("serviceUnreachable", ...).
std::string_view kind_name(Kind kind) noexcept;

// The data each kind carries.
struct ServiceUnreachable {
  std::string detail;
  bool operator==(const ServiceUnreachable&) const = default;
};
struct AuthFailed {
  bool operator==(const AuthFailed&) const = default;
};
struct Timeout {
  bool operator==(const Timeout&) const = default;
};
struct Api {
  std::uint16_t status = 0;
  std::string body;
  bool operator==(const Api&) const = default;
};
struct ElevationDenied {
  bool operator==(const ElevationDenied&) const = default;
};
struct ElevationFailed {
  std::string detail;
  bool operator==(const ElevationFailed&) const = default;
};
struct PlatformIo {
  std::string detail;
  bool operator==(const PlatformIo&) const = default;
};
struct InvalidInput {
  std::string detail;
  bool operator==(const InvalidInput&) const = default;
};
struct Protocol {
  std::string detail;
  bool operator==(const Protocol&) const = default;
};
struct PortUntrusted {
  std::uint32_t uid = 0;
  bool operator==(const PortUntrusted&) const = default;
};

class ZtError {
 public:
  // Alternatives in Kind order: data().index() == static_cast<size_t>(kind()).
  using Data = std::variant<ServiceUnreachable, AuthFailed, Timeout, Api, ElevationDenied,
                            ElevationFailed, PlatformIo, InvalidInput, Protocol, PortUntrusted>;

  explicit ZtError(Data data) : data_(std::move(data)) {}

  static ZtError service_unreachable(std::string detail) {
    return ZtError(ServiceUnreachable{std::move(detail)});
  }
  static ZtError auth_failed() { return ZtError(AuthFailed{}); }
  static ZtError timeout() { return ZtError(Timeout{}); }
  static ZtError api(std::uint16_t status, std::string body) {
    return ZtError(Api{status, std::move(body)});
  }
  static ZtError elevation_denied() { return ZtError(ElevationDenied{}); }
  static ZtError elevation_failed(std::string detail) {
    return ZtError(ElevationFailed{std::move(detail)});
  }
  static ZtError platform_io(std::string detail) { return ZtError(PlatformIo{std::move(detail)}); }
  static ZtError invalid_input(std::string detail) {
    return ZtError(InvalidInput{std::move(detail)});
  }
  static ZtError protocol(std::string detail) { return ZtError(Protocol{std::move(detail)}); }
  static ZtError port_untrusted(std::uint32_t uid) { return ZtError(PortUntrusted{uid}); }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  const Data& data() const noexcept { return data_; }

  // The detail text of serviceUnreachable, elevationFailed, platformIo, invalidInput and
  // protocol; empty for the other kinds.
  std::string_view detail() const noexcept;

  // The display text (same as display(*this)).
  std::string message() const;

  bool operator==(const ZtError&) const = default;

 private:
  Data data_;
};

// The display text of the error's kind with its data inserted unchanged.
std::string display(const ZtError& error);

// Prints the display text (test diagnostics).
std::ostream& operator<<(std::ostream& os, const ZtError& error);

template <class T>
using Result = std::expected<T, ZtError>;

// What a failed command returns to the page.
struct ErrorPayload {
  std::string kind;
  std::string message;

  // kind := the kind name, message := the display text; consumes the error.
  static ErrorPayload from(ZtError error);

  bool operator==(const ErrorPayload&) const = default;
};

// Compact JSON text {"kind":"...","message":"..."}, keys in that order.
std::string to_json(const ErrorPayload& payload);
// The same as a generic JSON value (object with the string members "kind" and "message").
nlohmann::json to_value(const ErrorPayload& payload);

}  // namespace zt::error
