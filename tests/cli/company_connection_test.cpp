// The company register's connection as a PostgreSQL administrator sets it up,
// against throw-away clusters this test starts (initdb in a temporary
// folder, as `nobody` when run as root): verified TLS with the company's CA
// and client certificates, the forms of libpq's strings, a password that is
// never kept, and failover to a promoted synchronous standby.
#include "registry/building_register.h"
#include "registry/key_store.h"
#include "image/image.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sh(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}
bool ok(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

std::string serverBin() {
    std::string best;
    std::error_code e;
    for (const auto& d : fs::directory_iterator("/usr/lib/postgresql", e))
        if (fs::exists(d.path() / "bin" / "initdb") && d.path().string() > best) best = d.path().string();
    return best.empty() ? "" : best + "/bin";
}

// A throw-away cluster: data in dir/data, its socket in dir, 127.0.0.1 at port.
struct Cluster {
    fs::path dir;
    int port = 0;
    std::string bin, as;
    std::string pgCtl(const std::string& args) const {
        return as + bin + "/pg_ctl -D " + (dir / "data").string() + " -l " + (dir / "server.log").string() +
               " -w -t 60 -o \"-k " + dir.string() + " -p " + std::to_string(port) +
               " -c listen_addresses=127.0.0.1 -c fsync=off\" " + args;
    }
    void own() const {
        if (!as.empty()) ok("chown -R nobody " + dir.string());
    }
    bool start() const { return ok(pgCtl("start")); }
    bool stop(const char* mode = "fast") const { return ok(pgCtl(std::string("stop -m ") + mode)); }
    std::string psql(const std::string& sql, const std::string& db = "company") const {
        std::string out = sh(bin + "/psql -X -h " + dir.string() + " -p " + std::to_string(port) +
                             " -U kelvane -Atc \"" + sql + "\" " + db);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string log() const { return slurp(dir / "server.log"); }
    ~Cluster() {
        if (!dir.empty()) {
            stop("immediate");
            fs::remove_all(dir);
        }
    }
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Outcome {
    int exit = -1;
    std::string out, err;
};

class CompanyConnection : public ::testing::Test {
protected:
    void SetUp() override {
        bin = serverBin();
        if (bin.empty()) GTEST_SKIP() << "the PostgreSQL server's programs are missing (scripts/deps.sh installs them)";
        root = fs::temp_directory_path() / ("company_connection_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        if (::getuid() == 0) {
            as = "runuser -u nobody -- ";
            fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
        fs::create_directories(root / "key");
        fs::permissions(root / "key", fs::perms::owner_all);
        laptop = root / "laptop";
        laptop2 = root / "laptop2";
        fs::create_directories(laptop);
        fs::create_directories(laptop2);
    }
    void TearDown() override {
        clusters.clear();
        if (!root.empty()) fs::remove_all(root);
    }
    // initdb, the lines added to postgresql.conf and put first in pg_hba.conf, started, a database "company".
    Cluster& cluster(const std::string& name, const std::string& conf = "", const std::string& hba = "") {
        auto c = std::make_unique<Cluster>();
        c->dir = root / name;
        c->port = freePort();
        c->bin = bin;
        c->as = as;
        fs::create_directories(c->dir);
        c->own();
        EXPECT_TRUE(
            ok(as + bin + "/initdb -D " + (c->dir / "data").string() + " -U kelvane --auth=trust -E UTF8 --no-sync"));
        for (const char* f : {"server.crt", "server.key", "ca.crt"})
            if (fs::exists(root / "tls" / f)) fs::copy_file(root / "tls" / f, c->dir / "data" / f);
        std::ofstream(c->dir / "data" / "postgresql.conf", std::ios::app) << conf;
        const std::string rules = hba + slurp(c->dir / "data" / "pg_hba.conf");
        std::ofstream(c->dir / "data" / "pg_hba.conf", std::ios::trunc) << rules;
        if (fs::exists(c->dir / "data" / "server.key"))
            fs::permissions(c->dir / "data" / "server.key", fs::perms::owner_read | fs::perms::owner_write);
        c->own();
        EXPECT_TRUE(c->start()) << c->log();
        EXPECT_TRUE(ok(bin + "/createdb -h " + c->dir.string() + " -p " + std::to_string(c->port) + " -U kelvane company"));
        clusters.push_back(std::move(c));
        return *clusters.back();
    }
    // kvtool as a technician runs it, from `home`.
    Outcome kvtool(const fs::path& home, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", QString::fromStdString(home.string()));
        e.insert("LANG", "C");
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.insert("KELVANE_REGISTER", QString::fromStdString((home / "register.sqlite").string()));
        e.insert("KELVANE_KEY_FILE", QString::fromStdString(key().string()));  // one company key
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "PGSERVICEFILE", "PGSSLROOTCERT", "PGHOST", "PGPASSWORD"})
            e.remove(v);
        for (const auto& [k, v] : env) e.insert(QString::fromStdString(k), QString::fromStdString(v));
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(QString::fromStdString(home.string()));
        QStringList list;
        for (const auto& a : args) list << QString::fromStdString(a);
        p.start(KVTOOL_PATH, list);
        p.closeWriteChannel();
        Outcome r;
        if (!p.waitForFinished(120000)) p.kill();
        p.waitForFinished(5000);
        r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }
    Outcome sync(const fs::path& home, const std::string& server, const std::map<std::string, std::string>& env = {}) {
        return kvtool(home, {"register", "sync", "--server", server, "--json"}, env);
    }
    static QJsonObject json(const Outcome& o) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(o.out)).object();
    }
    // A download from the simulator, then `n` visits of 300 controllers
    // recorded on `home`'s register, one in ten with an image.
    void recordVisits(const fs::path& home, int n) {
        ASSERT_EQ(kvtool(home, {"download", "--port", "sim", "-o", (home / "a.kvd").string()}).exit, 0);  // and the key
        kelvane::registry::setKeyFile(key().string());
        kelvane::registry::reloadDataKey();
        kelvane::registry::Register reg;
        ASSERT_TRUE(reg.open((home / "register.sqlite").string())) << reg.error();
        kelvane::Image img = kelvane::initialImage();
        for (int i = 0; i < n; ++i) {
            kelvane::registry::NewVisit v;
            v.key = {1, 100 + i % 300};
            img[kelvane::mem::kParams + 22] = static_cast<std::uint8_t>(i);
            img[kelvane::mem::kParams + 23] = static_cast<std::uint8_t>(i >> 8);
            if (i % 10 == 0) v.image = img;
            v.port = "test";
            ASSERT_TRUE(reg.recordVisit(v)) << reg.error();
        }
    }
    static long long localCount(const fs::path& home, const char* table) {
        long long n = -1;
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
            db.setDatabaseName(QString::fromStdString((home / "register.sqlite").string()));
            QSqlQuery q(db);
            if (db.open() && q.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))) && q.next())
                n = q.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("count"));
        return n;
    }
    void expectEqualEverywhere(const Cluster& server, const fs::path& home) {
        for (const char* table : {"visits", "images", "saved_files", "field_history", "controllers"})
            EXPECT_EQ(std::to_string(localCount(home, table)), server.psql(std::string("SELECT count(*) FROM ") + table))
                << table << " of " << home;
    }
    // A throw-away CA of the company, another CA, a server certificate for
    // company-db.test and a technician's client certificate, in root/tls.
    void makeCertificates() {
        const fs::path t = root / "tls";
        fs::create_directories(t);
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        const auto in = [&](const std::string& c) { return "cd " + t.string() + " && openssl " + c; };
        std::ofstream(t / "server.ext") << "subjectAltName=DNS:company-db.test\n";
        for (const char* ca : {"ca", "other-ca"})
            ASSERT_TRUE(
                ok(in("req -x509 " + key + "-days 2 -subj /CN=" + ca + " -keyout " + ca + ".key -out " + ca + ".crt")));
        for (const char* who : {"server", "client"}) {
            const std::string cn = std::string(who) == "server" ? "company-db.test" : "techcert";
            ASSERT_TRUE(ok(in("req " + key + "-subj /CN=" + cn + " -keyout " + who + ".key -out " + who + ".csr")));
            ASSERT_TRUE(ok(in(std::string("x509 -req -in ") + who +
                              ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out " + who + ".crt" +
                              (std::string(who) == "server" ? " -extfile server.ext" : ""))));
        }
        fs::permissions(t / "client.key", fs::perms::owner_read | fs::perms::owner_write);
    }

    fs::path key() const { return root / "key" / "data.key"; }

    std::string bin, as;
    fs::path root, laptop, laptop2;
    std::vector<std::unique_ptr<Cluster>> clusters;
};

// verify-full against the company's CA: the right CA syncs, another CA or
// another name is refused before anything is said to the server (its log
// shows no statement), a missing CA file is named before anything connects,
// a client certificate is asked for by pg_hba.conf, a weaker mode is said.
TEST_F(CompanyConnection, TheServerIsVerifiedAgainstTheCompanysCa) {
    makeCertificates();
    const Cluster& db = cluster("tls",
                                "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n"
                                "ssl_ca_file = 'ca.crt'\nlog_statement = all\nlog_connections = on\n",
                                "hostssl all techcert 127.0.0.1/32 cert\nhostssl all kelvane 127.0.0.1/32 trust\n");
    ASSERT_EQ(db.psql("CREATE ROLE techcert LOGIN SUPERUSER"), "CREATE ROLE");
    const std::string tls = (root / "tls").string(), port = std::to_string(db.port);
    const std::string at = "host=company-db.test hostaddr=127.0.0.1 port=" + port + " dbname=company ";
    ASSERT_EQ(kvtool(laptop, {"register", "server-setup", at + "user=kelvane sslrootcert=" + tls + "/ca.crt"}).exit, 0);
    ASSERT_EQ(kvtool(laptop, {"download", "--port", "sim", "-o", (laptop / "a.kvd").string()}).exit, 0);
    const fs::path rootFile = laptop / ".postgresql" / "root.crt";
    const struct {
        const char* name;
        std::string server;
        bool defaultRootFile;  // the company's CA in ~/.postgresql/root.crt
        int exit;
        std::string says;  // in stderr
        bool verified;
    } rows[] = {
        {"another CA", at + "user=kelvane sslrootcert=" + tls + "/other-ca.crt", false, 4, "certificate verify failed", true},
        {"another name",
         "host=other-db.test hostaddr=127.0.0.1 port=" + port + " dbname=company user=kelvane sslrootcert=" + tls + "/ca.crt",
         false, 4, "does not match host name", true},
        {"no CA file", at + "user=kelvane", false, 4, rootFile.string() + " (put the company's CA there", true},
        {"no client certificate", at + "user=techcert sslrootcert=" + tls + "/ca.crt", false, 4, "certificate", true},
        {"the right CA", at + "user=kelvane sslrootcert=" + tls + "/ca.crt", false, 0, "", true},
        {"the CA in libpq's root file", at + "user=kelvane", true, 0, "", true},
        {"a client certificate",
         at + "user=techcert sslrootcert=" + tls + "/ca.crt sslcert=" + tls + "/client.crt sslkey=" + tls + "/client.key",
         false, 0, "", true},
        {"sslmode=require, as written", at + "user=kelvane sslmode=require", false, 0,
         "was not verified (sslmode=require)", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(laptop / ".postgresql");
        if (row.defaultRootFile) {
            fs::create_directories(rootFile.parent_path());
            fs::copy_file(root / "tls" / "ca.crt", rootFile);
        }
        const std::string before = db.log();
        const Outcome o = sync(laptop, row.server);
        EXPECT_EQ(o.exit, row.exit) << o.err;
        EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
        EXPECT_EQ(json(o)["verified"].toBool(), row.verified) << o.out;
        const std::string added = db.log().substr(before.size());
        if (row.exit != 0) {
            EXPECT_EQ(count(added, "statement: "), 0u) << added;
            EXPECT_EQ(json(o)["pushed"].toObject()["visits"].toInt(), 0);
        }
        if (std::string(row.name) == "no CA file") EXPECT_EQ(count(added, "connection received"), 0u) << added;
    }
    EXPECT_EQ(db.psql("SELECT count(*) FROM visits"), "1");
    expectEqualEverywhere(db, laptop);
}

// The forms of libpq's strings reach the same cluster; a password written in
// one serves that sync and is found nowhere after: not in the settings, the
// log, an error or the support bundle (which masks an older log too).
TEST_F(CompanyConnection, EveryFormOfTheStringReachesTheServerAndNoPasswordIsKept) {
    const Cluster& db =
        cluster("forms", "password_encryption = 'scram-sha-256'\n", "host all pwuser 127.0.0.1/32 scram-sha-256\n");
    const std::string dir = db.dir.string(), port = std::to_string(db.port), secret = "se/cr@t";
    ASSERT_EQ(db.psql("CREATE ROLE pwuser LOGIN SUPERUSER PASSWORD '" + secret + "'"), "CREATE ROLE");
    std::ofstream(laptop / "services") << "[company]\nhost=" << dir << "\nport=" << port
                                       << "\ndbname=company\nuser=kelvane\n";
    ASSERT_EQ(
        kvtool(laptop, {"register", "server-setup", "host=" + dir + " port=" + port + " dbname=company user=kelvane"}).exit,
        0);
    ASSERT_EQ(kvtool(laptop, {"download", "--port", "sim", "-o", (laptop / "a.kvd").string()}).exit, 0);
    const std::map<std::string, std::string> services = {{"PGSERVICEFILE", (laptop / "services").string()}};
    const struct {
        const char* name;
        std::string server;
        std::map<std::string, std::string> env;
    } forms[] = {
        {"URI with parameters",
         "postgresql://kelvane@127.0.0.1:" + port + "/company?sslmode=disable&application_name=uri&connect_timeout=3",
         {}},
        {"key=value", "host=127.0.0.1 port=" + port + " dbname=company user=kelvane application_name='key value'", {}},
        {"socket folder",
         "postgresql://kelvane@" + QUrl::toPercentEncoding(QString::fromStdString(dir)).toStdString() + ":" + port + "/company",
         {}},
        {"service file", "service=company", services},
        {"password in the string", "host=127.0.0.1 port=" + port + " dbname=company user=pwuser password=" + secret, {}},
        {"password in a URI", "postgresql://pwuser:se%2Fcr%40t@127.0.0.1:" + port + "/company", {}},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const Outcome o = sync(laptop, form.server, form.env);
        EXPECT_EQ(o.exit, 0) << o.err;
        EXPECT_TRUE(json(o)["ok"].toBool()) << o.out;
        EXPECT_EQ(o.out.find(secret), std::string::npos);
        EXPECT_EQ(o.err.find(secret), std::string::npos);
    }
    const fs::path settings = laptop / ".config" / "Kelvane" / "Kelvane.conf";
    EXPECT_NE(slurp(settings).find("pwuser"), std::string::npos) << slurp(settings);  // kept without its password
    // Without it, the kept string is refused by the server; a string libpq
    // cannot read is refused with its password masked.
    Outcome o = kvtool(laptop, {"register", "sync"});
    EXPECT_EQ(o.exit, 4);
    EXPECT_NE(o.err.find("password"), std::string::npos) << o.err;
    o = sync(laptop, "postgresql://pwuser:" + secret + "@127.0.0.1:" + port + "/company");
    EXPECT_EQ(o.exit, 1);  // a usage error
    EXPECT_EQ(o.err.find("cr@t"), std::string::npos) << o.err;
    // An older program's log line with a password in it, then the bundle.
    const fs::path log = laptop / ".local" / "share" / "Kelvane" / "kvtool" / "traces" / "kvtool.log";
    fs::create_directories(log.parent_path());
    std::ofstream(log, std::ios::app) << "2026-01-01 error: cannot reach postgresql://pwuser:" << secret << "@db/company\n";
    ASSERT_EQ(kvtool(laptop, {"support-bundle", "-o", (laptop / "bundle.zip").string()}).exit, 0);
    const std::string bundle =
        sh("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]);"
           " print(''.join(z.read(n).decode('latin-1') for n in z.namelist()))\" " +
           (laptop / "bundle.zip").string());
    EXPECT_NE(bundle.find("postgresql://pwuser:***@db/company"), std::string::npos);
    EXPECT_EQ(bundle.find("cr@t"), std::string::npos);
    std::ofstream(log, std::ios::trunc);  // what the programs wrote themselves holds no password either:
    for (const auto& f : fs::recursive_directory_iterator(laptop))
        if (f.is_regular_file() && f.path().extension() != ".zip" && f.path().filename() != "services")
            for (const char* s : {"se/cr@t", "se%2Fcr%40t"})
                EXPECT_EQ(slurp(f.path()).find(s), std::string::npos) << f.path();
    expectEqualEverywhere(db, laptop);
}

// What the connection says of the server's side: no notice on stderr, a
// string that failed is not kept, another laptop's push holding the lock is
// told as such (after the waits, each bounded).
TEST_F(CompanyConnection, TheServersStatesAreToldAndAFailedStringIsNotKept) {
    const Cluster& db = cluster("states");
    const std::string server =
        "host=" + db.dir.string() + " port=" + std::to_string(db.port) + " dbname=company user=kelvane";
    ASSERT_EQ(kvtool(laptop, {"register", "server-setup", server}).exit, 0);
    const Outcome again = kvtool(laptop, {"register", "server-setup", server});  // "already exists, skipping"
    EXPECT_EQ(again.exit, 0);
    EXPECT_EQ(again.err.find("NOTICE"), std::string::npos) << again.err;
    ASSERT_EQ(sync(laptop, server).exit, 0);
    const fs::path settings = laptop / ".config" / "Kelvane" / "Kelvane.conf";
    const std::string kept = slurp(settings);
    EXPECT_EQ(sync(laptop, "host=127.0.0.1 port=1 dbname=company user=kelvane").exit, 4);
    EXPECT_EQ(slurp(settings), kept);
    // Another laptop's push holds the lock throughout.
    ASSERT_EQ(kvtool(laptop, {"download", "--port", "sim", "-o", (laptop / "a.kvd").string()}).exit, 0);
    QProcess holder;
    holder.start(QString::fromStdString(bin + "/psql"),
                 {"-X", "-h", QString::fromStdString(db.dir.string()), "-p", QString::number(db.port), "-U", "kelvane",
                  "-c", "SELECT pg_advisory_lock(x'4B56524547'::bigint)", "-c", "SELECT pg_sleep(60)", "company"});
    for (int i = 0; i < 100 && db.psql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Clock::time_point start = Clock::now();
    const Outcome busy = sync(laptop, server);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    db.psql("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory'");
    holder.waitForFinished(5000);
    EXPECT_EQ(busy.exit, 4);
    EXPECT_NE(busy.err.find("another laptop is sending to the company register, trying again"), std::string::npos)
        << busy.err;
    EXPECT_LT(waited, 40.0);
    EXPECT_EQ(sync(laptop, server).exit, 0);  // the lock gone: the next one goes through
    expectEqualEverywhere(db, laptop);
}

// A primary with a synchronous streaming standby (pg_basebackup -R); the
// laptops list both with target_session_attrs=read-write. A standby alone is
// a read-only server; the primary stopped mid-sync and the standby promoted,
// the next sync finishes on it with nothing lost or twice.
TEST_F(CompanyConnection, ASyncFinishesOnThePromotedStandby) {
    Cluster& primary = cluster("primary", "wal_level = replica\n");
    ASSERT_EQ(kvtool(laptop, {"register", "server-setup",
                              "host=" + primary.dir.string() + " port=" + std::to_string(primary.port) +
                                  " dbname=company user=kelvane"})
                  .exit,
              0);
    auto standbyOwned = std::make_unique<Cluster>();
    Cluster& standby = *standbyOwned;
    standby.dir = root / "standby";
    standby.port = freePort();
    standby.bin = bin;
    standby.as = as;
    fs::create_directories(standby.dir);
    standby.own();
    ASSERT_TRUE(ok(as + bin + "/pg_basebackup -R -X stream -c fast -D " + (standby.dir / "data").string() + " -h " +
                   primary.dir.string() + " -p " + std::to_string(primary.port) + " -U kelvane"));
    ASSERT_TRUE(standby.start()) << standby.log();
    clusters.push_back(std::move(standbyOwned));
    for (int i = 0; i < 100 && primary.psql("SELECT count(*) FROM pg_stat_replication") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(primary.psql("ALTER SYSTEM SET synchronous_standby_names = '*'"), "ALTER SYSTEM");
    ASSERT_EQ(primary.psql("SELECT pg_reload_conf()"), "t");
    const std::string p1 = std::to_string(primary.port), p2 = std::to_string(standby.port);
    const std::string both = "host=127.0.0.1,127.0.0.1 port=" + p1 + "," + p2 +
                             " dbname=company user=kelvane target_session_attrs=read-write";
    // The standby alone: read-only, as libpq finds it and as the server says.
    for (const std::string& alone :
         {"host=127.0.0.1 port=" + p2 + " dbname=company user=kelvane",
          "host=127.0.0.1 port=" + p2 + " dbname=company user=kelvane target_session_attrs=primary"}) {
        SCOPED_TRACE(alone);
        const Outcome o = sync(laptop, alone);
        EXPECT_EQ(o.exit, 4);
        EXPECT_NE(o.err.find("server is read-only"), std::string::npos) << o.err;
    }
    recordVisits(laptop, 3000);
    ASSERT_EQ(sync(laptop2, both).exit, 0);  // laptop 2 knows the register before
    // Mid-sync: the primary stopped once some visits are in, the standby promoted.
    QProcess first;
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", QString::fromStdString(laptop.string()));
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.insert("KELVANE_REGISTER", QString::fromStdString((laptop / "register.sqlite").string()));
        e.insert("KELVANE_KEY_FILE", QString::fromStdString(key().string()));
        first.setProcessEnvironment(e);
        first.start(KVTOOL_PATH, {"register", "sync", "--server", QString::fromStdString(both)});
    }
    for (int i = 0; i < 300 && primary.psql("SELECT count(*) FROM images") == "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point lost = Clock::now();
    ASSERT_TRUE(primary.stop("immediate"));
    ASSERT_TRUE(ok(standby.pgCtl("promote")));
    const double promoted = std::chrono::duration<double>(Clock::now() - lost).count();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 4) << first.readAllStandardError().toStdString();
    const Outcome next = sync(laptop, both);
    const double total = std::chrono::duration<double>(Clock::now() - lost).count();
    ASSERT_EQ(next.exit, 0) << next.err;
    std::cout << "failover: standby promoted " << promoted << " s after the primary stopped; the next sync done after "
              << total << " s" << std::endl;
    ASSERT_EQ(sync(laptop2, both).exit, 0);
    EXPECT_EQ(standby.psql("SELECT count(*) FROM visits"), "3001");
    EXPECT_EQ(standby.psql("SELECT count(*) - count(DISTINCT uuid) FROM visits"), "0");
    expectEqualEverywhere(standby, laptop);
    expectEqualEverywhere(standby, laptop2);
}

}  // namespace
