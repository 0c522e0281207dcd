// TLS to the shop's server as an IT helper sets it up: a CA of its own (and a second one, and a
// self-signed certificate), servers with TLS on and off, every mode against each. A refusal must
// say what is wrong and who is to mend it; a success must be encrypted when the mode asks for it.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app.h"
#include "storage/db.h"
#include "test_app.h"

namespace tallybarn {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::PgCluster;
using testing::server;

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The IT helper's certificates, made with the openssl tool: two CAs, server certificates from
// the first for 127.0.0.1 and localhost (good, past, future), one for other names, one signed by
// nobody.
struct Certificates {
  testing::TempDir dir;
  fs::path at(const std::string& name) const { return dir.path() / name; }

  Certificates() {
    const std::string d = dir.path().string();
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    {
      std::ofstream cnf(at("ca.cnf"));
      cnf << "[ca]\ndefault_ca = tb\n[tb]\ndatabase = index.txt\nnew_certs_dir = .\n"
             "serial = serial\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
             "unique_subject = no\n[any]\ncommonName = supplied\n";
      std::ofstream(at("index.txt"));
      std::ofstream(at("serial")) << "01\n";
    }
    const std::string quiet = " >/dev/null 2>&1";
    for (const char* ca : {"ca1", "ca2"}) {
      sh("cd '" + d + "' && openssl req -x509" + key + " -keyout " + ca + ".key -out " + ca +
         ".crt -days 30 -subj '/CN=TallyBarn test " + ca + "'" + quiet);
    }
    const struct {
      const char* name;
      const char* cn;
      const char* names;
      const char* from;
      const char* to;
    } leaves[] = {
        {"good", "localhost", "DNS:localhost,IP:127.0.0.1", "20240101000000Z", "20991231000000Z"},
        {"wrongname", "shop.example", "DNS:shop.example,DNS:till.example", "20240101000000Z",
         "20991231000000Z"},
        {"expired", "localhost", "DNS:localhost,IP:127.0.0.1", "20200101000000Z",
         "20210101000000Z"},
        {"future", "localhost", "DNS:localhost,IP:127.0.0.1", "20980101000000Z", "20991231000000Z"},
    };
    for (const auto& l : leaves) {
      const std::string n = l.name;
      sh("cd '" + d + "' && openssl req" + key + " -keyout " + n + ".key -out " + n +
         ".csr -subj '/CN=" + l.cn + "' -addext 'subjectAltName=" + l.names + "'" + quiet);
      sh("cd '" + d + "' && openssl ca -batch -notext -config ca.cnf -cert ca1.crt -keyfile " +
         "ca1.key -in " + n + ".csr -out " + n + ".crt -startdate " + l.from + " -enddate " + l.to +
         quiet);
    }
    sh("cd '" + d + "' && openssl req -x509" + key +
       " -keyout self.key -out self.crt -days 30 -subj '/CN=localhost' -addext "
       "'subjectAltName=DNS:localhost,IP:127.0.0.1'" +
       quiet);
  }
};

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server() == nullptr) GTEST_SKIP() << "no PostgreSQL test server here";
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
    certs_ = std::make_unique<Certificates>();
    // libpq's CA file stands in for ~/.postgresql/root.crt, which is never looked at: none
    // until a test names one.
    useCa("none");
  }
  void TearDown() override { unsetenv("PGSSLROOTCERT"); }

  void useCa(const std::string& name) const {
    setenv("PGSSLROOTCERT", certs_->at(name + ".crt").c_str(), 1);
  }

  // A server of its own: TLS with certificate `cert` ("" for none), pg_hba.conf `hba`.
  std::unique_ptr<PgCluster> cluster(const std::string& cert, const std::string& hba) const {
    auto c = PgCluster::create();
    c->setHba(hba);
    if (!cert.empty()) c->setTls(certs_->at(cert + ".crt"), certs_->at(cert + ".key"));
    return c;
  }

  // "1" (encrypted) or "0" as the server's pg_stat_ssl says of the connection, or the
  // refusal's text.
  static std::string outcome(const std::string& conninfo) {
    try {
      auto db = Db::openServer(conninfo);
      std::string ssl;
      db->queryRow("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {},
                   [&](SqlRow& r) { ssl = r.getColumn(0).getString(); });
      return ssl;
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::unique_ptr<Certificates> certs_;
};

constexpr const char* kAnyHost = "host all all 127.0.0.1/32 trust\n";
constexpr const char* kTlsOnly = "hostssl all all 127.0.0.1/32 trust\n";

std::string at(int port) {
  return "connection to server at \"127.0.0.1\", port " + std::to_string(port) + " failed: ";
}
std::string at(const PgCluster& c) { return at(c.port()); }

const std::string kTurnTlsOn =
    "请在服务器上开启 TLS（postgresql.conf 中设 ssl = on 并配好服务器证书，再重启数据库服务）";

// require (or stricter) at a server without TLS: the server is to change, whatever its
// pg_hba.conf.
std::string noTls(const std::string& mode, const PgCluster& s) {
  return "数据库服务器没有开启加密连接（TLS），而本机的加密方式 " + mode + " 要求加密：" +
         kTurnTlsOn + "（" + at(s) + "server does not support SSL, but SSL was required）";
}

std::string plainRefused(const PgCluster& s, const std::string& db) {
  return at(s) + "FATAL:  no pg_hba.conf entry for host \"127.0.0.1\", user \"tallybarn\", " +
         "database \"" + db + "\", no encryption";
}

// prefer or allow at a server that lets only TLS in and has none.
std::string mustTurnTlsOn(const std::string& mode, const PgCluster& s, const std::string& db) {
  return "数据库服务器只接受加密连接（pg_hba.conf 中是 hostssl），自己却没有开启 "
         "TLS：本机的加密方式 " +
         mode + " 已请求加密，服务器答复不支持，所以要改的是服务器：" + kTurnTlsOn + "（" +
         plainRefused(s, db) + "）";
}

// Each mode at a server with TLS, one without, and one without that lets only TLS in (a
// Windows set-up that forgot ssl = on): prefer and require there must both send the shop to the
// server, never loop between two modes.
TEST_F(Tls, EveryModeAgainstServersWithTlsOnAndOff) {
  auto on = cluster("good", kAnyHost);
  auto off = cluster("", kAnyHost);
  auto tlsOnly = cluster("", kTlsOnly);
  const std::string dbOn = on->createDatabase(), dbOff = off->createDatabase(),
                    dbTlsOnly = tlsOnly->createDatabase();
  useCa("ca1");
  const struct {
    PgCluster* server;
    const std::string& db;
    const char* mode;
    std::string want;  // "1" encrypted, "0" plain, else the refusal
  } cases[] = {
      {on.get(), dbOn, "disable", "0"},
      {on.get(), dbOn, "allow", "0"},
      {on.get(), dbOn, "prefer", "1"},
      {on.get(), dbOn, "require", "1"},
      {on.get(), dbOn, "verify-ca", "1"},
      {on.get(), dbOn, "verify-full", "1"},
      {off.get(), dbOff, "disable", "0"},
      {off.get(), dbOff, "allow", "0"},
      {off.get(), dbOff, "prefer", "0"},
      {off.get(), dbOff, "require", noTls("require", *off)},
      {off.get(), dbOff, "verify-ca", noTls("verify-ca", *off)},
      {off.get(), dbOff, "verify-full", noTls("verify-full", *off)},
      {tlsOnly.get(), dbTlsOnly, "disable",
       "数据库服务器只接受加密连接（TLS），而本机的加密方式为 disable：请把加密方式改为 require "
       "或更严格（" +
           plainRefused(*tlsOnly, dbTlsOnly) + "）"},
      {tlsOnly.get(), dbTlsOnly, "prefer", mustTurnTlsOn("prefer", *tlsOnly, dbTlsOnly)},
      {tlsOnly.get(), dbTlsOnly, "allow", mustTurnTlsOn("allow", *tlsOnly, dbTlsOnly)},
      {tlsOnly.get(), dbTlsOnly, "require", noTls("require", *tlsOnly)},
      {tlsOnly.get(), dbTlsOnly, "verify-full", noTls("verify-full", *tlsOnly)},
  };
  for (const auto& c : cases) {
    const std::string conninfo = c.server->tcpConninfo(c.db) + " sslmode=" + c.mode;
    EXPECT_EQ(outcome(conninfo), c.want) << c.mode << " at port " << c.server->port();
    // 测试连接 says what 连接 says.
    if (c.want.size() > 1) {
      EXPECT_EQ(errorOf([&] { Db::probeServer(conninfo); }), c.want) << c.mode;
    }
  }
}

// No CA file, and another server's CA in the file libpq finds by itself (~/.postgresql/root.crt
// here stood in for by PGSSLROOTCERT): require checks the certificate against it and is
// refused, and the text names the file; prefer quietly falls back to plain text.
TEST_F(Tls, RequireChecksTheCaFileWhenThereIsOne) {
  auto on = cluster("good", kAnyHost);
  const std::string db = on->createDatabase();
  const auto noCaFile = [&](const std::string& mode) {
    const std::string file = certs_->at("none.crt").string();
    return "加密方式 " + mode +
           " 要用签发服务器证书的 CA 的证书来检查服务器，但找不到 CA 证书文件：请把 CA "
           "的证书放到 " +
           file + "（" + at(*on) + "root certificate file \"" + file + "\" does not exist）";
  };
  const std::string foreign = certs_->at("ca2.crt").string();
  const std::string unknownCa = "服务器证书不是 CA 证书文件 " + foreign +
                                " 中的 CA 签发的（未知或错误的 CA）：请把签发服务器证书的 CA "
                                "的证书加进这个文件（一个文件可放多个 CA 的证书）";
  const std::string verifyFailed = "（" + at(*on) + "SSL error: certificate verify failed）";
  const struct {
    const char* ca;
    const char* mode;
    std::string want;
  } cases[] = {
      {"none", "require", "1"},
      {"none", "prefer", "1"},
      {"none", "verify-ca", noCaFile("verify-ca")},
      {"none", "verify-full", noCaFile("verify-full")},
      {"ca2", "require",
       unknownCa + "。加密方式 require 本身不验证证书，但本机有 CA 证书文件时也会用它检查" +
           verifyFailed},
      {"ca2", "verify-full", unknownCa + verifyFailed},
      {"ca2", "prefer", "0"},
      {"ca2", "disable", "0"},
  };
  for (const auto& c : cases) {
    useCa(c.ca);
    EXPECT_EQ(outcome(on->tcpConninfo(db) + " sslmode=" + c.mode), c.want)
        << c.mode << " with " << c.ca;
  }
  // A server that lets only TLS in: prefer's plain try after the refused certificate is
  // refused too, and the certificate is what is to mend, not the server's TLS.
  on->setHba(kTlsOnly);
  useCa("ca2");
  const std::string plain =
      "；" + at(*on) + "FATAL:  no pg_hba.conf entry for host \"127.0.0.1\", user \"tallybarn\", " +
      "database \"" + db + "\", no encryption";
  EXPECT_EQ(outcome(on->tcpConninfo(db) + " sslmode=prefer"),
            unknownCa + "。加密方式 prefer 本身不验证证书，但本机有 CA 证书文件时也会用它检查（" +
                at(*on) + "SSL error: certificate verify failed" + plain + "）");
}

// Each fault of the server's certificate in words of its own, libpq's after them.
TEST_F(Tls, CertificateFaultsEachGetTheirOwnText) {
  auto s = cluster("good", kAnyHost);
  const std::string db = s->createDatabase();
  const std::string ca1 = certs_->at("ca1.crt").string();
  const std::string verifyFailed = "（" + at(*s) + "SSL error: certificate verify failed）";
  const std::string requireNote =
      "。加密方式 require 本身不验证证书，但本机有 CA 证书文件 " + ca1 + " 时也会用它检查";
  const std::string expired =
      "服务器证书已于 2021-01-01 "
      "过期：请在服务器上换一张新证书；若本机的日期不对，请先改正本机时钟";
  const struct {
    const char* cert;
    const char* ca;
    const char* mode;
    std::string want;
  } cases[] = {
      {"wrongname", "ca1", "verify-full",
       "服务器证书上的名字 shop.example（另有 2 个名字）与连接所用的服务器地址 127.0.0.1 "
       "不符：请用证书上的名字连接服务器，或在服务器上换一张含有 127.0.0.1 的证书（" +
           at(*s) +
           "server certificate for \"shop.example\" (and 2 other names) does not match host "
           "name \"127.0.0.1\"）"},
      {"wrongname", "ca1", "verify-ca", "1"},
      {"expired", "ca1", "verify-full", expired + verifyFailed},
      {"expired", "ca1", "require", expired + requireNote + verifyFailed},
      {"expired", "none", "require", "1"},
      {"future", "ca1", "verify-ca",
       "服务器证书要到 2098-01-01 才生效：请检查本机和服务器的日期和时间" + verifyFailed},
      {"self", "ca1", "verify-full",
       "服务器证书不是 CA 证书文件 " + ca1 +
           " 中的 CA 签发的（未知或错误的 CA）：请把签发服务器证书的 CA "
           "的证书加进这个文件（一个文件可放多个 CA 的证书）" +
           verifyFailed},
      {"self", "none", "require", "1"},
  };
  std::string current = "good";
  for (const auto& c : cases) {
    if (current != c.cert) {
      s->setTls(certs_->at(std::string(c.cert) + ".crt"), certs_->at(std::string(c.cert) + ".key"));
      current = c.cert;
    }
    useCa(c.ca);
    EXPECT_EQ(outcome(s->tcpConninfo(db) + " sslmode=" + c.mode), c.want)
        << c.cert << " in " << c.mode << " with " << c.ca;
  }
}

// The set-up screen's 测试连接 and 连接 show the same texts; its verify-full connects encrypted.
TEST_F(Tls, TheServerFormSaysTheSame) {
  auto tlsOnly = cluster("", kTlsOnly);
  auto on = cluster("good", kAnyHost);
  const std::string dbTlsOnly = tlsOnly->createDatabase(), dbOn = on->createDatabase();
  useCa("ca1");
  testing::TestApp t;
  ServerConfig form{"127.0.0.1", tlsOnly->port(), dbTlsOnly, "tallybarn", "", ""};
  for (const char* mode : {"prefer", "require"}) {
    form.sslMode = mode;
    const std::string want =
        form.sslMode == "prefer" ? mustTurnTlsOn(mode, *tlsOnly, dbTlsOnly) : noTls(mode, *tlsOnly);
    EXPECT_EQ(errorOf([&] { t->TestServerConnection(form); }), want);
    EXPECT_EQ(errorOf([&] { t->ConnectServer(form); }), want);
  }
  EXPECT_FALSE(t->onServer());
  form = {"127.0.0.1", on->port(), dbOn, "tallybarn", "", "verify-full"};
  t->ConnectServer(form);
  EXPECT_EQ(t.value("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "1");
}

// Reading a refused certificate again must not log in where libpq's check has failed: the
// handshake of its own stops before the startup message, so a server that trusts everyone
// logs connections received and none authorized.
TEST_F(Tls, ReadingTheCertificateAgainNeverLogsIn) {
  auto s = cluster("expired", kAnyHost);
  s->addSetting("log_connections = on");
  const std::string db = s->createDatabase();
  const size_t before = s->log().size();
  useCa("ca1");
  EXPECT_EQ(outcome(s->tcpConninfo(db, "tb_secret", "right-one") + " sslmode=verify-full")
                .rfind("服务器证书已于 2021-01-01 过期", 0),
            0u);
  const std::string log = s->log().substr(before);
  size_t received = 0;
  for (size_t at = 0; (at = log.find("connection received", at)) != std::string::npos; ++at) {
    ++received;
  }
  EXPECT_EQ(received, 2u) << log;
  EXPECT_EQ(log.find("connection authorized"), std::string::npos) << log;
  EXPECT_EQ(log.find("tb_secret"), std::string::npos) << log;
}

// One name, several addresses (as a name with an IPv6 address nothing listens on and an IPv4
// one): every address's fault is told, not only the first one's. libpq goes on to the next
// address only after a failed connect, so a TLS refusal comes last.
TEST_F(Tls, EachAddressSaysItsOwnFault) {
  auto off = cluster("", kAnyHost);
  auto wrongName = cluster("wrongname", kAnyHost);
  const std::string db = wrongName->createDatabase();
  off->sql("postgres", "CREATE DATABASE " + db);
  const auto named = [](int port) {
    return "connection to server at \"localhost\" (127.0.0.1), port " + std::to_string(port) +
           " failed: ";
  };
  const std::string refused = "无法连接数据库服务器：" + named(1) + "Connection refused；（2）";
  const struct {
    const char* ca;
    std::string conninfo;
    std::string want;
  } cases[] = {
      {"ca1",
       "host=localhost,localhost port=1," + std::to_string(wrongName->port()) +
           " sslmode=verify-full",
       "数据库服务器的 2 个地址都未能连接：（1）" + refused +
           "服务器证书上的名字 shop.example（另有 1 个名字）与连接所用的服务器地址 localhost "
           "不符：请用证书上的名字连接服务器，或在服务器上换一张含有 localhost 的证书（" +
           named(wrongName->port()) +
           "server certificate for \"shop.example\" (and 1 other name) does not match host name "
           "\"localhost\"）"},
      {"ca1", "host=localhost,localhost port=1," + std::to_string(off->port()) + " sslmode=require",
       "数据库服务器的 2 个地址都未能连接：（1）" + refused +
           "数据库服务器没有开启加密连接（TLS），而本机的加密方式 require 要求加密：" + kTurnTlsOn +
           "（" + named(off->port()) + "server does not support SSL, but SSL was required）"},
      // A certificate is read again at the address it was refused at.
      {"ca2",
       "host=localhost,localhost,localhost port=1,2," + std::to_string(wrongName->port()) +
           " sslmode=require",
       "数据库服务器的 3 个地址都未能连接：（1）" + refused + "无法连接数据库服务器：" + named(2) +
           "Connection refused；（3）服务器证书不是 CA 证书文件 " + certs_->at("ca2.crt").string() +
           " 中的 CA 签发的（未知或错误的 CA）：请把签发服务器证书的 CA "
           "的证书加进这个文件（一个文件可放多个 CA 的证书）。加密方式 require "
           "本身不验证证书，但本机有 CA 证书文件时也会用它检查（" +
           named(wrongName->port()) + "SSL error: certificate verify failed）"},
      // The same answer from each is said once, libpq's words for each after it.
      {"ca1", "host=127.0.0.1,127.0.0.1 port=1,2",
       "无法连接数据库服务器：" + at(1) + "Connection refused；" + at(2) + "Connection refused"},
  };
  for (const auto& c : cases) {
    useCa(c.ca);
    EXPECT_EQ(outcome(c.conninfo + " user=tallybarn dbname=" + db), c.want) << c.conninfo;
  }
}

}  // namespace
}  // namespace tallybarn
