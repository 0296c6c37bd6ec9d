// The building register on real SQLite files: its schema steps, what it keeps
// of visits and saved files, two programs writing at once, a locked or damaged
// file, and the import of old backups.
#include "registry/building_register.h"
#include "registry/company_sync.h"
#include "files/program_log.h"

#include "files/data_file.h"
#include "registry/key_store.h"
#include "image/image.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using kelvane::Image;
using namespace kelvane::registry;

const ControllerKey kA{7, 1201}, kB{7, 1202};

Image imageWith(std::size_t offset, std::uint8_t value) {
    Image img = kelvane::initialImage();
    img[offset] = value;
    return img;
}

// A side connection for what the register's interface does not show.
struct Raw {
    explicit Raw(const fs::path& file) {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(QString::fromStdString(file.string()));
        db.open();
    }
    ~Raw() {
        { QSqlDatabase::database(QStringLiteral("raw")).close(); }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    }
    QVariant value(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("raw")));
        if (!query.exec(sql) || !query.next()) return {};
        return query.value(0);
    }
    bool exec(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("raw")));
        return query.exec(sql);
    }
};

class RegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("register_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        file = dir / "Kelvane" / "register.sqlite";
    }
    void TearDown() override { fs::remove_all(dir); }
    NewVisit visitOf(ControllerKey key, const Image& image, const std::string& time) {
        NewVisit v;
        v.key = key;
        v.firmware = 405;
        v.port = "/dev/ttyUSB0";
        v.image = image;
        v.time = time;
        return v;
    }
    fs::path dir, file;
};

TEST_F(RegisterTest, OpensEmptyPreviousAndForeignFiles) {
    struct Case {
        const char* name;
        int previousVersion;    // -1: no previous register
        const char* fileBytes;  // written first instead, when set
        bool opens;
        const char* reason;  // in error() when it does not
    } const cases[] = {
        {"missing", -1, nullptr, true, ""},
        {"empty", -1, "", true, ""},
        {"previous schema with a visit", 1, nullptr, true, ""},
        {"schema before the company register, with a visit", 3, nullptr, true, ""},
        {"newest schema", Register::kSchemaVersion, nullptr, true, ""},
        {"not a database", -1, "this is a text file, not a register\n", false, "not a register"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(file.parent_path());
        if (c.fileBytes) std::ofstream(file) << c.fileBytes;
        if (c.previousVersion >= 0) {
            Register old;
            ASSERT_TRUE(old.open(file.string(), c.previousVersion)) << old.error();
            Raw raw(file);
            ASSERT_TRUE(
                raw.exec("INSERT INTO controllers(device_id, serial, first_seen, last_seen, name)"
                         " VALUES(7, 1201, '2026-11-03T10:00:00+01:00', '2026-11-03T10:00:00+01:00', 'Lipowa 5')"));
            ASSERT_TRUE(
                raw.exec("INSERT INTO visits(controller, time, technician, port, kind, outcome)"
                         " VALUES(1, '2026-11-03T10:00:00+01:00', 'jan', 'COM3', 'check', 'completed')"));
        }
        Register reg;
        EXPECT_EQ(reg.open(file.string()), c.opens);
        if (!c.opens) {
            EXPECT_NE(reg.error().find(c.reason), std::string::npos) << reg.error();
            EXPECT_FALSE(reg.recordVisit(visitOf(kA, kelvane::initialImage(), "")));
            continue;
        }
        EXPECT_EQ(reg.schemaVersion(), Register::kSchemaVersion);
        if (c.previousVersion > 0) {
            const auto a = reg.controller(kA);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->name, "Lipowa 5");
            ASSERT_EQ(reg.visits(kA).size(), 1u);
            EXPECT_EQ(reg.visits(kA)[0].source, "");
            // Every earlier visit gets its own UUID, and waits to be pushed.
            Raw raw(file);
            if (c.previousVersion < Register::kSchemaVersion) {
                EXPECT_EQ(
                    raw.value("SELECT count(DISTINCT uuid) FROM visits WHERE length(uuid) = 36 AND pushed = 0").toInt(), 1);
            }
        }
        // What the newest schema adds works on every opened file.
        EXPECT_TRUE(reg.recordSavedFile((dir / "x.kvd").string(), kelvane::initialImage(), kA)) << reg.error();
    }
#ifndef _WIN32  // no FIFOs nor owner-only modes there
    // A FIFO in its place is refused before anything opens it.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    {
        Register fifo;
        EXPECT_FALSE(fifo.open(file.string()));
        EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos) << fifo.error();
    }
#endif
    // A new register is private; one written by a newer program is left alone.
    fs::remove_all(dir);
    {
        Register made;
        ASSERT_TRUE(made.open(file.string()));
    }
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    {
        Raw raw(file);
        raw.exec("PRAGMA user_version=99");
    }
    Register reg;
    EXPECT_FALSE(reg.open(file.string()));
    EXPECT_NE(reg.error().find("newer"), std::string::npos) << reg.error();
}

// What is at the register's path when it is opened: planted links and files
// are refused and left as they were (as root too: the planter is another
// uid); the user's own file and the programs' data folder end up private, a
// folder the user chose keeps its rights.
#ifdef _WIN32
TEST_F(RegisterTest, PlantedOrForeignFilesAreRefusedAndOwnOnesMadePrivate) {
    GTEST_SKIP() << "file owners, modes and sticky folders are POSIX's";
}
#else
TEST_F(RegisterTest, PlantedOrForeignFilesAreRefusedAndOwnOnesMadePrivate) {
    constexpr uid_t kOther = 65534;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& d)> make;  // the register's path
        const char* reason;                               // empty: it opens
        bool needsRoot;
        mode_t folderMode;  // of the register's folder, when it opens
    };
    const auto victim = [](const fs::path& d) {
        std::ofstream(d / "victim.txt") << "the user's own text";
        ::chmod((d / "victim.txt").c_str(), 0644);
        return d / "victim.txt";
    };
    const auto sharedFolder = [](const fs::path& d) {
        fs::create_directories(d / "shared");
        ::chmod((d / "shared").c_str(), 01777);
        return d / "shared";
    };
    const Case cases[] = {
        {"another user's link in a sticky shared folder",
         [&](const fs::path& d) {
             const fs::path link = sharedFolder(d) / "reg.sqlite";
             fs::create_symlink(victim(d), link);
             ::lchown(link.c_str(), kOther, kOther);
             return link;
         },
         "link another user", true, 0},
        {"another user's file, writable by all, planted in its place",
         [&](const fs::path& d) {
             const fs::path file = sharedFolder(d) / "reg.sqlite";
             std::ofstream(file).close();
             ::chmod(file.c_str(), 0666);
             ::chown(file.c_str(), kOther, kOther);
             return file;
         },
         "belongs to another user", true, 0},
        {"a link to nothing",
         [](const fs::path& d) {
             fs::create_symlink(d / "nothing.sqlite", d / "reg.sqlite");
             return d / "reg.sqlite";
         },
         "not a regular file", false, 0},
        {"a link where SQLite keeps its log",
         [&](const fs::path& d) {
             fs::create_symlink(victim(d), d / "reg.sqlite-wal");
             return d / "reg.sqlite";
         },
         "not a regular file", false, 0},
        {"the user's register, readable by others, in a folder the user chose",
         [](const fs::path& d) {
             ::chmod(d.c_str(), 0755);
             std::ofstream(d / "reg.sqlite").close();
             ::chmod((d / "reg.sqlite").c_str(), 0644);
             return d / "reg.sqlite";
         },
         "", false, 0755},
        {"the programs' data folder made by another program first",
         [](const fs::path& d) {
             ::setenv("XDG_DATA_HOME", d.c_str(), 1);
             fs::create_directories(d / "Kelvane" / "traces");
             ::chmod((d / "Kelvane").c_str(), 0755);
             return d / "Kelvane" / "register.sqlite";
         },
         "", false, 0700},
    };
    const auto statOf = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path path = c.make(dir);
        const bool planted = fs::exists(fs::symlink_status(path));
        const struct stat before = statOf(path);
        Register reg;
        const bool opened = reg.open(path.string());
        ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(opened, *c.reason == '\0') << reg.error();
        EXPECT_NE(reg.error().find(c.reason), std::string::npos) << reg.error();
        if (!opened) {
            EXPECT_EQ(fs::exists(fs::symlink_status(path)), planted) << "nothing made";
            EXPECT_EQ(statOf(path).st_mode, before.st_mode);
            EXPECT_EQ(statOf(path).st_size, before.st_size);
            if (fs::exists(dir / "victim.txt")) {
                EXPECT_EQ(statOf(dir / "victim.txt").st_mode & 0777, 0644u);
                std::ifstream in(dir / "victim.txt");
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own text");
            }
            continue;
        }
        EXPECT_TRUE(reg.recordVisit(visitOf(kA, kelvane::initialImage(), ""))) << reg.error();
        EXPECT_EQ(statOf(path).st_mode & 0777, 0600u);
        EXPECT_EQ(statOf(path.parent_path()).st_mode & 0777, c.folderMode);
    }
}
#endif

// Limits in characters, not bytes ("ą" is two); a refused description changes nothing.
TEST_F(RegisterTest, NamesAddressesAndNotesAreHeldToTheirLimits) {
    Register reg;
    ASSERT_TRUE(reg.open(file.string())) << reg.error();
    const auto text = [](int characters) {
        std::string s;
        for (int i = 0; i < characters; ++i) s += "\xC4\x85";
        return s;
    };
    const struct {
        int name, address, notes;
        const char* refused;  // empty: taken
    } cases[] = {{200, 500, 4000, ""},
                 {201, 1, 1, "name is longer than 200"},
                 {1, 501, 1, "address is longer than 500"},
                 {1, 1, 4001, "notes is longer than 4000"}};
    for (const auto& c : cases) {
        const bool taken = reg.describe(kA, text(c.name), text(c.address), text(c.notes));
        EXPECT_EQ(taken, *c.refused == '\0') << c.refused;
        EXPECT_NE(reg.error().find(c.refused), std::string::npos) << reg.error();
        EXPECT_EQ(reg.controller(kA)->name, text(200)) << "the first description stays";
    }
}

TEST_F(RegisterTest, VisitsKeepImagesOnceWithTheirChangesAndOrigins) {
    Register reg;
    ASSERT_TRUE(reg.open(file.string())) << reg.error();
    const Image first = kelvane::initialImage();
    Image second = first;
    second[0x2000] = 0x12;  // a resident's code changed at the keypad
    second[0x3F78] ^= 1;    // a hidden value

    struct Step {
        ControllerKey key;
        const Image* image;
        const char* time;
        bool newController;
        std::optional<int> changes;
        bool previous;  // an earlier, different image to compare with
    } const steps[] = {
        {kA, &first, "2026-11-03T10:00:00+01:00", true, std::nullopt, false},
        {kA, &first, "2026-11-10T10:00:00+01:00", false, 0, false},
        {kA, &second, "2026-12-01T10:00:00+01:00", false, 2, true},
        {kB, &second, "2026-12-02T10:00:00+01:00", true, std::nullopt, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.time);
        const auto r = reg.recordVisit(visitOf(s.key, *s.image, s.time));
        ASSERT_TRUE(r) << reg.error();
        EXPECT_EQ(r->newController, s.newController);
        EXPECT_EQ(r->changes, s.changes);
        EXPECT_EQ(r->previous.has_value(), s.previous);
        if (s.previous) {
            EXPECT_EQ(r->previous->time, "2026-11-10T10:00:00+01:00");
            EXPECT_EQ(*r->previousImage, first);
        }
    }
    const auto visits = reg.visits(kA);
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[0].time, "2026-12-01T10:00:00+01:00");  // newest first
    EXPECT_EQ(reg.visitImage(kA, visits[2].id), first);
    EXPECT_EQ(reg.visitImage(kA, visits[0].id), second);  // kept as its difference from the first
    EXPECT_FALSE(reg.visitImage(kB, visits[2].id));       // another controller's visit
    EXPECT_EQ(reg.controller(kA)->firstSeen, "2026-11-03T10:00:00+01:00");
    EXPECT_EQ(reg.controller(kA)->lastSeen, "2026-12-01T10:00:00+01:00");
    {
        Raw raw(file);
        EXPECT_EQ(raw.value("SELECT COUNT(*) FROM images").toInt(), 2);
        EXPECT_EQ(raw.value("SELECT COUNT(*) FROM images WHERE base IS NOT NULL").toInt(), 1);
    }

    // Origins: the latest visit or saved file that had the image.
    const auto keys = [&](const Image& image) {
        std::vector<int> serials;
        for (const auto& c : reg.originsOf(image)) serials.push_back(c.key.serialNumber);
        return serials;
    };
    EXPECT_EQ(keys(first), std::vector<int>{1201});
    EXPECT_EQ(keys(second), (std::vector<int>{1202, 1201}));  // latest first
    Image edited = first, fresh = first;
    edited[0x2002] = 0x34;
    fresh[0x2004] = 0x56;
    EXPECT_TRUE(keys(edited).empty());
    EXPECT_FALSE(reg.baseImageFor(edited));
    ASSERT_TRUE(reg.recordSavedFile((dir / "lipowa.kvd").string(), edited, kA, first));
    EXPECT_EQ(keys(edited), std::vector<int>{1201});
    EXPECT_EQ(reg.baseImageFor(edited), first);
    EXPECT_EQ(reg.baseImageFor(second), second);

    // The wrong-building guard: the building to name, if any.
    const struct {
        const Image* image;
        std::optional<ControllerKey> downloadedFrom;
        ControllerKey connected;
        std::optional<int> warnsOf;  // serial number named
    } guards[] = {
        {&first, std::nullopt, kA, std::nullopt},  // its own building
        {&first, std::nullopt, kB, 1201},
        {&second, std::nullopt, kA, std::nullopt},  // was at both
        {&edited, std::nullopt, kB, 1201},          // a saved edit keeps its building
        {&fresh, std::nullopt, kB, std::nullopt},   // origin unknown: no warning
        {&fresh, kA, kB, 1201},                     // read from A in this run
        {&first, kB, kB, std::nullopt},             // this run's reading wins
    };
    for (const auto& g : guards) {
        const auto wrong = reg.wrongBuilding(*g.image, g.downloadedFrom, g.connected);
        EXPECT_EQ(wrong ? std::optional<int>(wrong->key.serialNumber) : std::nullopt, g.warnsOf) << (&g - guards);
    }

    // Names, addresses and the search.
    ASSERT_TRUE(reg.describe(kA, "Lipowa 5", "ul. Lipowa 5, Kraków", std::string("gate code on the card")));
    ASSERT_TRUE(reg.describe(kA, "Lipowa 5", "ul. Lipowa 5, Kraków"));
    EXPECT_EQ(reg.controller(kA)->notes, "gate code on the card");
    for (const char* search : {"lipowa", "KRAKÓW", "1201"}) {
        const auto found = reg.controllers(search);
        ASSERT_EQ(found.size(), 1u) << search;
        EXPECT_EQ(found[0].key, kA);
        EXPECT_EQ(found[0].visits, 3);
    }
    EXPECT_EQ(reg.controllers().size(), 2u);
}

#ifdef _WIN32
TEST_F(RegisterTest, TwoProcessesRecordAtOnce) { GTEST_SKIP() << "needs fork(), which Windows has not"; }
#else
TEST_F(RegisterTest, TwoProcessesRecordAtOnce) {
    {
        Register reg;
        ASSERT_TRUE(reg.open(file.string())) << reg.error();
    }
    constexpr int kEach = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        if (children[c] == 0) {
            Register reg;
            if (!reg.open(file.string())) ::_exit(2);
            for (int i = 0; i < kEach; ++i) {
                auto v = visitOf(c ? kB : kA, imageWith(0x2000 + static_cast<std::size_t>(i), 0x11), "");
                if (!reg.recordVisit(v)) ::_exit(3);
            }
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Register reg;
    ASSERT_TRUE(reg.open(file.string()));
    EXPECT_EQ(reg.visits(kA).size(), static_cast<std::size_t>(kEach));
    EXPECT_EQ(reg.visits(kB).size(), static_cast<std::size_t>(kEach));
}
#endif

TEST_F(RegisterTest, LockedOrDamagedRegisterRefusesWithinItsTimeout) {
    {
        Register reg;
        ASSERT_TRUE(reg.open(file.string()));
        ASSERT_TRUE(reg.recordVisit(visitOf(kA, kelvane::initialImage(), "")));
    }
    Register reg;
    reg.setBusyTimeout(std::chrono::milliseconds(200));
    ASSERT_TRUE(reg.open(file.string()));
    {
        Raw raw(file);
        ASSERT_TRUE(raw.exec("BEGIN EXCLUSIVE"));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(reg.recordVisit(visitOf(kA, imageWith(5, 5), "")));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_NE(reg.error().find("locked"), std::string::npos) << reg.error();
        EXPECT_EQ(reg.visits(kA).size(), 1u);  // readers still read
        raw.exec("ROLLBACK");
    }
    EXPECT_TRUE(reg.recordVisit(visitOf(kA, imageWith(5, 5), ""))) << reg.error();

    // An image damaged on disk is refused, never handed out.
    {
        Raw raw(file);
        ASSERT_TRUE(raw.exec("UPDATE images SET data = x'00004000789c'"));
    }
    EXPECT_FALSE(reg.visitImage(kA, reg.visits(kA)[0].id));
    EXPECT_NE(reg.error().find("damaged"), std::string::npos);
}

TEST_F(RegisterTest, BackupsImportOnceAsVisitsOfTheUnknownController) {
    const fs::path backups = dir / "backups";
    fs::create_directories(backups);
    const Image a = imageWith(0x2000, 0x21), b = imageWith(0x2000, 0x22);
    ASSERT_TRUE(kelvane::saveDataFileTo((backups / "2026-11-03_101500.kvd").string(), a,
                                        "Odczyt z zasilacza 2026-11-03 10:15:00, port COM3"));
    ASSERT_TRUE(kelvane::saveDataFileTo((backups / "2026-11-03_101500_2.kvd").string(), b,
                                        "Downloaded 2026-11-03 10:15:00, port /dev/ttyUSB0"));
    ASSERT_TRUE(kelvane::saveDataFileTo((backups / "lipowa.kvd").string(), a, ""));  // not a backup's name
    std::ofstream(backups / "2026-11-04_080000.kvd") << "short";                     // not a data file

    Register reg;
    ASSERT_TRUE(reg.open(file.string()));
    EXPECT_EQ(reg.importBackupsOnce(backups.string()), 2);
    EXPECT_EQ(reg.importBackupsOnce(backups.string()), 0);
    EXPECT_EQ(reg.importBackups(backups.string()), 0);  // each file once
    const auto visits = reg.visits(kUnknownController);
    ASSERT_EQ(visits.size(), 2u);
    for (const auto& v : visits) {
        EXPECT_EQ(v.kind, VisitKind::Backup);
        EXPECT_EQ(v.time.substr(0, 19), "2026-11-03T10:15:00");
    }
    EXPECT_EQ(visits[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(visits[1].port, "COM3");
    // An imported image names no origin: the building is not known.
    EXPECT_TRUE(reg.originsOf(a).empty());
}

}  // namespace

// The company register's server: any string libpq reads, read by libpq; a
// host that is not local is verified unless the string says otherwise; a
// password serves the connection and is never kept; libpq's refusals say why.
TEST(CompanyServerUrl, ReadsLibpqStringsAndKeepsNoPassword) {
    const fs::path dir = fs::temp_directory_path() / ("company_url_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "services") << "# the company's\n[company]\nhost=db.company.example\nsslmode=require\n"
                                       "[socket]\nhost=/run/postgresql\n";
    // libpq's own files are in the home folder, on Windows in %APPDATA%.
#ifdef _WIN32
    const char* const homeVariable = "APPDATA";
    const std::string rootFile = dir.string() + "\\postgresql\\root.crt";
#else
    const char* const homeVariable = "HOME";
    const std::string rootFile = (dir / ".postgresql" / "root.crt").string();
#endif
    const QByteArray home = qgetenv(homeVariable);
    qputenv("PGSERVICEFILE", QByteArray::fromStdString((dir / "services").string()));
    qputenv(homeVariable, QByteArray::fromStdString(dir.string()));
    qunsetenv("PGSSLMODE");
    qunsetenv("PGHOST");
    qunsetenv("PGSSLROOTCERT");
    struct Case {
        const char* text;
        const char* sslmode;  // nullptr: refused
        bool local;
        const char* reason;  // refused: in why; else a value the kept string holds
    } const cases[] = {
        {"postgresql://jan@db.example.com:5433/company", "verify-full", false, "db.example.com"},
        {"postgres://jan@localhost/company", "prefer", true, "localhost"},
        {"postgresql://jan@[::1]:5432/company", "prefer", true, "::1"},
        {"postgresql://jan@%2Ftmp%2Fpg:6000/company", "prefer", true, "%2Ftmp%2Fpg"},
        {"dbname=company", "prefer", true, "company"},  // libpq's socket
        {"host=db1.example,127.0.0.1 port=5432,5433 dbname=company target_session_attrs=read-write", "verify-full",
         false, "target_session_attrs"},
        {"host=db.example hostaddr=127.0.0.1 dbname=company", "verify-full", false, "hostaddr"},
        {"postgresql://jan@db.example.com/company?sslmode=require&application_name=x", "require", false, "sslmode"},
        {"service=company dbname=company", "require", false, "service"},
        {"service=socket", "prefer", true, "service"},
        {"postgresql://jan:se%2Fcr%40t@db.example.com/company", "verify-full", false, "db.example.com"},
        {"host=db.example password='se/cr@t' sslpassword=k3y dbname=company", "verify-full", false, "db.example"},
        {"postgresql://jan@db.example.com/company?frobnicate=1", nullptr, false, "invalid URI query parameter"},
        {"host=db.example frobnicate=1", nullptr, false, "invalid connection option \"frobnicate\""},
        {"host='db.example", nullptr, false, "unterminated quoted string"},
        {"mysql://jan@db.example.com/company", nullptr, false, "missing \"=\""},
        {"postgresql://jan:se/cr@t@db.example.com/company", nullptr, false, "the server's string"},
        {"host=db.example application_name=a;b", nullptr, false, "';'"},
        {"   ", nullptr, false, "no server given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        const auto a = kelvane::registry::parseServerUrl(c.text, &why);
        ASSERT_EQ(a.has_value(), c.sslmode != nullptr) << why;
        for (const char* secret : {"se/cr", "cr@t", "se%2F", "k3y"}) {
            EXPECT_EQ(why.find(secret), std::string::npos) << why;
            if (a) {
                EXPECT_EQ(a->url().find(secret), std::string::npos) << a->url();
            }
        }
        if (!a) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(a->sslmode(), c.sslmode);
        EXPECT_EQ(a->local(), c.local);
        EXPECT_EQ(a->verified(), c.local || std::string(c.sslmode) == "verify-full");
        EXPECT_NE(a->url().find(c.reason), std::string::npos) << a->url();
        // Kept and read back: the same connection.
        const auto again = kelvane::registry::parseServerUrl(a->url());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->options, a->options);
    }
    // The CA file verify-full reads, and libpq's environment where the string says nothing.
    EXPECT_EQ(kelvane::registry::parseServerUrl("host=db.example")->rootCertificate(), rootFile);
    EXPECT_EQ(kelvane::registry::parseServerUrl("host=db.example sslrootcert=/etc/ca.crt")->rootCertificate(),
              "/etc/ca.crt");
    qputenv("PGSSLMODE", "disable");
    EXPECT_FALSE(kelvane::registry::parseServerUrl("host=db.example")->verified());
    qunsetenv("PGSSLMODE");
    qputenv("PGHOST", "db.example");
    EXPECT_EQ(kelvane::registry::parseServerUrl("dbname=company")->sslmode(), "verify-full");
    qunsetenv("PGHOST");
    qunsetenv("PGSERVICEFILE");
    qputenv(homeVariable, home);
    fs::remove_all(dir);
}

// What the log, the support bundle and an error show of a connection string.
TEST(CompanyServerUrl, PasswordsAreMaskedWhereverTheStringIsWritten) {
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"cannot parse postgresql://jan:se/cr@t@db/company here", "cannot parse postgresql://jan:***@db/company here"},
        {"host=db password=hunter2 dbname=x", "host=db password=*** dbname=x"},
        {"sslpassword = 'a b\\' c' user=x", "sslpassword = *** user=x"},
        {"register/server = postgres://db/x?password=p&sslmode=require", "register/server = postgres://db/x?password=***"},
        {"password authentication failed for user \"jan\"", "password authentication failed for user \"jan\""},
        {"postgresql://jan@db:5432/company", "postgresql://jan@db:5432/company"},
        {"oldpassword=x", "oldpassword=x"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvane::maskConnectionSecrets(c.text), c.shown) << c.text;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A key of this run only: the user's keychain is never reached.
    kelvane::registry::KeyState state;
    state.key = kelvane::DataKey::generate();
    state.why = "built without libsodium";
    kelvane::registry::setDataKey(state);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
