// Why a server's certificate failed libpq's check: libpq 15 says only "certificate verify
// failed", which a shop cannot act on; OpenSSL's own check of the same certificate says whether
// the CA is another one or the certificate's dates are past.
#pragma once

#include <string>

namespace tallybarn {

struct CertificateFault {
  enum Kind {
    kUnknown,      // the certificate could not be read again, or OpenSSL found another fault
    kUnknownCa,    // not issued by a CA of the CA file (another CA, or self-signed)
    kExpired,      // `date` is its last day
    kNotYetValid,  // `date` is its first day
  };
  Kind kind = kUnknown;
  std::string date;   // YYYY-MM-DD (UTC)
  bool ofCa = false;  // the dates are the issuing CA's certificate's, not the server's own
};

// Reads the certificate of the server at `host` (`hostaddr` when not empty, `port`) with the
// rest of `conninfo`'s settings, in a TLS handshake of its own that stops before the login (no
// password is ever sent), and checks it against `caFile` as of now.
CertificateFault certificateFault(const std::string& conninfo, const std::string& host,
                                  const std::string& hostaddr, const std::string& port,
                                  const std::string& caFile);

}  // namespace tallybarn
