// The server's certificate read again and checked by OpenSSL itself, to tell a foreign CA from
// a certificate out of its dates when libpq's own check has failed.
#include "storage/db_postgres_tls.h"

#include <libpq-fe.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <thread>

namespace tallybarn {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Conn = std::unique_ptr<PGconn, Deleter<PGconn, PQfinish>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// The connection once its TLS handshake is done and before the startup message goes out, or
// null when it fails or takes longer than libpq's connect_timeout of the engine (10 s).
Conn handshake(const std::string& conninfo, const std::string& host, const std::string& hostaddr,
               const std::string& port, const std::string& caFile) {
  // A CA file that cannot exist (a name below a file) turns libpq's check off for this one
  // connection, so the handshake completes whatever the certificate.
  const std::string noCa = caFile + "/none";
  const char* keys[] = {"dbname",      "host",       "hostaddr",        "port", "sslmode",
                        "sslrootcert", "gssencmode", "connect_timeout", nullptr};
  const char* values[] = {conninfo.c_str(),
                          host.c_str(),
                          hostaddr.empty() ? nullptr : hostaddr.c_str(),
                          port.empty() ? nullptr : port.c_str(),
                          "require",
                          noCa.c_str(),
                          "disable",
                          "10",
                          nullptr};
  Conn conn(PQconnectStartParams(keys, values, 1));
  if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling without waiting on the socket keeps this free of the systems' socket headers; it
  // runs only after a refusal, for the few milliseconds of one handshake.
  while (std::chrono::steady_clock::now() < deadline) {
    const PostgresPollingStatusType st = PQconnectPoll(conn.get());
    if (st == PGRES_POLLING_FAILED || st == PGRES_POLLING_OK) return nullptr;
    if (PQstatus(conn.get()) == CONNECTION_MADE && PQsslInUse(conn.get())) return conn;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return nullptr;
}

std::string dayOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return "";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// Every fault OpenSSL meets on the chain, not only the first one, with the dates of the first
// certificate out of them.
struct Faults {
  std::set<int> errors;
  CertificateFault dates;
};

int collect(int, X509_STORE_CTX* ctx) {
  auto* faults = static_cast<Faults*>(X509_STORE_CTX_get_app_data(ctx));
  const int e = X509_STORE_CTX_get_error(ctx);
  faults->errors.insert(e);
  const bool expired = e == X509_V_ERR_CERT_HAS_EXPIRED;
  if ((expired || e == X509_V_ERR_CERT_NOT_YET_VALID) &&
      faults->dates.kind == CertificateFault::kUnknown) {
    const X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    faults->dates.kind = expired ? CertificateFault::kExpired : CertificateFault::kNotYetValid;
    faults->dates.date = dayOf(expired ? X509_get0_notAfter(cert) : X509_get0_notBefore(cert));
    faults->dates.ofCa = X509_STORE_CTX_get_error_depth(ctx) > 0;
  }
  return 1;
}

}  // namespace

CertificateFault certificateFault(const std::string& conninfo, const std::string& host,
                                  const std::string& hostaddr, const std::string& port,
                                  const std::string& caFile) {
  CertificateFault fault;
  const Conn conn = handshake(conninfo, host, hostaddr, port, caFile);
  if (!conn) return fault;
  auto* ssl = static_cast<SSL*>(PQsslStruct(conn.get(), "OpenSSL"));
  if (ssl == nullptr) return fault;
  X509* leaf = SSL_get1_peer_certificate(ssl);
  if (leaf == nullptr) return fault;
  const std::unique_ptr<X509, Deleter<X509, X509_free>> leafOwner(leaf);
  Store store(X509_STORE_new());
  StoreCtx ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_load_file(store.get(), caFile.c_str()) != 1 ||
      X509_STORE_CTX_init(ctx.get(), store.get(), leaf, SSL_get_peer_cert_chain(ssl)) != 1) {
    return fault;
  }
  Faults faults;
  X509_STORE_CTX_set_app_data(ctx.get(), &faults);
  X509_STORE_CTX_set_verify_cb(ctx.get(), collect);
  X509_verify_cert(ctx.get());
  // A foreign CA first: with the right CA file in place, the dates are what is left to mend.
  for (const int e :
       {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT,
        X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
        X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, X509_V_ERR_CERT_SIGNATURE_FAILURE}) {
    if (faults.errors.count(e)) {
      fault.kind = CertificateFault::kUnknownCa;
      return fault;
    }
  }
  return faults.dates;
}
}  // namespace tallybarn
