// The company register's connection as a PostgreSQL administrator sets it up,
// against throw-away clusters this test starts (initdb in a temporary
// folder, as `nobody` when run as root): verified TLS with the company's CA
// and client certificates, the forms of libpq's strings, a password that is
// never kept, and failover to a promoted synchronous standby.
#include "tests/cli/company_clusters.h"

namespace {

using namespace company_test;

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
        if (std::string(row.name) == "no CA file") {
            EXPECT_EQ(count(added, "connection received"), 0u) << added;
        }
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
        if (f.is_regular_file() && f.path().extension() != ".zip" && f.path().filename() != "services") {
            for (const char* secret : {"se/cr@t", "se%2Fcr%40t"})
                EXPECT_EQ(slurp(f.path()).find(secret), std::string::npos) << f.path();
        }
    expectEqualEverywhere(db, laptop);
}

// What the connection says of the server's side: no notice on stderr, a
// string that failed is not kept, another laptop's push holding the lock is
// told as such (after the waits, each bounded), and a laptop stalled inside
// its push blocks the others only until the server ends its session.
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

    // A laptop whose network stalls inside its push (a proxy that stops
    // forwarding) and is gone: the server ends its session, its lock with it,
    // and the next laptop's push goes through.
    const fs::path proxy = root / "stall.py";
    std::ofstream(proxy) << R"(import socket, sys, threading, time
up, budget = int(sys.argv[1]), [int(sys.argv[2])]
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); srv.bind(("127.0.0.1", int(sys.argv[3])))
srv.listen(); print("ready", flush=True)
def pipe(a, b):
    while True:
        d = a.recv(65536)
        if not d: return
        budget[0] -= len(d)
        if budget[0] < 0:
            print("stalled", flush=True); time.sleep(3600)
        b.sendall(d)
while True:
    c, _ = srv.accept(); s = socket.create_connection(("127.0.0.1", up))
    threading.Thread(target=pipe, args=(c, s), daemon=True).start()
    threading.Thread(target=pipe, args=(s, c), daemon=True).start()
)";
    const int line = freePort();
    QProcess stall;
    stall.start("python3",
                {QString::fromStdString(proxy.string()), QString::number(db.port), "150000", QString::number(line)});
    ASSERT_TRUE(stall.waitForReadyRead(5000));
    recordVisits(laptop2, 1000);
    QProcess stalled;
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", QString::fromStdString(laptop2.string()));
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.insert("KELVANE_REGISTER", QString::fromStdString((laptop2 / "register.sqlite").string()));
        e.insert("KELVANE_KEY_FILE", QString::fromStdString(key().string()));
        stalled.setProcessEnvironment(e);
        stalled.start(KVTOOL_PATH, {"register", "sync", "--server",
                                    QString::fromStdString("host=127.0.0.1 port=" + std::to_string(line) +
                                                           " dbname=company user=kelvane")});
    }
    const Clock::time_point cut = Clock::now();
    while (!stall.readAllStandardOutput().contains("stalled") && Clock::now() - cut < std::chrono::seconds(30))
        stall.waitForReadyRead(200);
    EXPECT_EQ(db.psql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted"), "1");
    stalled.kill();
    stalled.waitForFinished(5000);
    ASSERT_EQ(kvtool(laptop, {"download", "--port", "sim", "-o", (laptop / "b.kvd").string()}).exit, 0);
    const Outcome through = sync(laptop, server);
    EXPECT_EQ(through.exit, 0) << through.err;
    EXPECT_NE(db.log().find("idle-in-transaction timeout"), std::string::npos);
    stall.kill();
    stall.waitForFinished(5000);
    EXPECT_EQ(sync(laptop2, server).exit, 0);
    expectEqualEverywhere(db, laptop2);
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
