// The files the till keeps its records in: private from the start, never
// reached through a symbolic link or another user's file in a shared folder,
// and opened without waiting, even for a FIFO that no one reads.

#include "base/PrivateFile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user that owns nothing, for files of "another user".
constexpr uid_t Nobody = 65534;

// A file that cannot be opened gives a marker instead of nothing, so that a missing file is not
// mistaken for an emptied one.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

class tst_PrivateFile : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around each data row, not just each function, so no row sees
    // files left by another.
    void init();
    void cleanup();
    void newFileIsPrivate_data();
    void newFileIsPrivate();
    void existingFileAppendedOrEmptied_data();
    void existingFileAppendedOrEmptied();
    void refused_data();
    void refused();
    void fifoNeverWaits();

private:
    std::unique_ptr<QTemporaryDir> dir;
    mode_t savedUmask = 0;
};

void tst_PrivateFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // With no mask at all, the mode is the till's choice alone.
    savedUmask = ::umask(0);
}

void tst_PrivateFile::cleanup()
{
    ::umask(savedUmask);
    // Destroying the QTemporaryDir deletes the folder and what the row put in it.
    dir.reset();
}

void tst_PrivateFile::newFileIsPrivate_data()
{
    // The mode travels as an int, which a column can hold without a declared metatype; the test
    // casts it back.
    QTest::addColumn<int>("mode");
    QTest::newRow("appended (log)") << int(PrivateFile::Mode::Append);
    QTest::newRow("emptied (recording)") << int(PrivateFile::Mode::Truncate);
}

void tst_PrivateFile::newFileIsPrivate()
{
    QFETCH(int, mode);
    const QString path = dir->filePath(QStringLiteral("records"));
    const PrivateFile file = PrivateFile::Open(path, PrivateFile::Mode(mode));
    QVERIFY2(file.fd >= 0, qPrintable(file.strProblem));
    struct stat about = {};
    QCOMPARE(::fstat(file.fd, &about), 0);
    // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits, so the
    // comparison also fails if one of those is set.
    QCOMPARE(about.st_mode & 07777, mode_t(0600));
    // Not handed on to a program the till might start.
    QVERIFY(::fcntl(file.fd, F_GETFD) & FD_CLOEXEC);
    // F_GETFL returns the access mode together with status flags such as O_APPEND; the mask leaves
    // the access mode alone to compare.
    QCOMPARE(::fcntl(file.fd, F_GETFL) & O_ACCMODE, O_WRONLY);
    ::close(file.fd);
}

void tst_PrivateFile::existingFileAppendedOrEmptied_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("appended") << int(PrivateFile::Mode::Append) << QByteArray("old\nnew\n");
    QTest::newRow("emptied") << int(PrivateFile::Mode::Truncate) << QByteArray("new\n");
}

void tst_PrivateFile::existingFileAppendedOrEmptied()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, after);
    const QString path = dir->filePath(QStringLiteral("records"));
    {
        // The block closes this QFile, which flushes its buffer, so "old\n" is in the file before
        // the till's open meets it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    }
    const PrivateFile file = PrivateFile::Open(path, PrivateFile::Mode(mode));
    QVERIFY2(file.fd >= 0, qPrintable(file.strProblem));
    QCOMPARE(::write(file.fd, "new\n", 4), ssize_t(4));
    ::close(file.fd);
    QCOMPARE(ReadAll(path), after);
}

void tst_PrivateFile::refused_data()
{
    // The words steer refused(): an ending "sticky" puts the file in a shared folder with the
    // sticky bit, a leading "foreign" gives it to Nobody, and the other words pick a link or a
    // missing folder.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("problem"); // a part of the reason; empty: accepted
    QTest::addColumn<bool>("needsRoot");
    QTest::newRow("symbolic link to a file") << "link" << "is a symbolic link, which the till does not follow" << false;
    QTest::newRow("symbolic link to nothing") << "dangling" << "is a symbolic link, which the till does not follow"
                                              << false;
    QTest::newRow("another user's file in a sticky folder") << "foreign sticky" << "belongs to another user (uid 65534)"
                                                            << true;
    // This row and the next show that neither the sticky folder nor the foreign owner is refused
    // alone; only the two together are.
    QTest::newRow("own file in a sticky folder") << "own sticky" << "" << false;
    QTest::newRow("another user's file in a folder of one's own") << "foreign plain" << "" << true;
    QTest::newRow("no such folder") << "no folder" << "No such file or directory" << false;
}

// Builds what the setup word asks for, then opens the path in both modes. Rows with an empty
// problem must open; the others must fail with the reason and leave the files as they were.
void tst_PrivateFile::refused()
{
    QFETCH(QString, setup);
    QFETCH(QString, problem);
    QFETCH(bool, needsRoot);
    // Only a privileged process may give a file away with chown, so these rows are skipped for
    // ordinary users.
    if (needsRoot && ::geteuid() != 0)
        QSKIP("needs root, to give a file to the user nobody");

    QString folder = dir->path();
    if (setup.endsWith(QLatin1String("sticky"))) {
        folder = dir->filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(folder));
        // Set with chmod because mkdir is given no mode here: writable by everyone, with the
        // sticky bit, as /tmp usually is.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    }
    const QString path = folder + (setup == QLatin1String("no folder") ? "/none/records" : "/records");
    const QString target = dir->filePath(QStringLiteral("secret"));
    const QByteArray before = "secret\n";
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    if (setup == QLatin1String("link"))
        QVERIFY(QFile::link(target, path));
    if (setup == QLatin1String("dangling"))
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("none")), path));
    if (setup.startsWith(QLatin1String("foreign")) || setup == QLatin1String("own sticky")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
        file.close();
        // Readable and writable by everyone, so that the permission bits are not what decides; the
        // owner and the folder are.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        if (setup.startsWith(QLatin1String("foreign")))
            QCOMPARE(::chown(QFile::encodeName(path).constData(), Nobody, Nobody), 0);
    }

    // Both modes meet the same path in turn, so a refusal must also come before Truncate could
    // empty anything.
    for (const PrivateFile::Mode mode : {PrivateFile::Mode::Append, PrivateFile::Mode::Truncate}) {
        const PrivateFile file = PrivateFile::Open(path, mode);
        if (problem.isEmpty()) {
            QVERIFY2(file.fd >= 0, qPrintable(file.strProblem));
            ::close(file.fd);
            continue;
        }
        QCOMPARE(file.fd, -1);
        QVERIFY2(file.strProblem.contains(problem), qPrintable(file.strProblem));
        QVERIFY2(file.strProblem.contains(path), qPrintable(file.strProblem));
        // Nothing was made, emptied or written on the way to the refusal.
        QCOMPARE(ReadAll(target), before);
        // Of the foreign rows only the sticky one gets here, as the plain one is accepted and has
        // left the loop body above.
        if (setup.startsWith(QLatin1String("foreign")))
            QCOMPARE(ReadAll(path), before);
        // "none" is both the target of the dangling link and the missing parent folder, so this
        // shows that the open created neither.
        QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("none"))));
    }
}

// With no reader, the open says so at once instead of waiting for one; with
// a reader, it opens.
void tst_PrivateFile::fifoNeverWaits()
{
    const QString path = dir->filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // A missing reader is told apart from an error: there is no descriptor and blNoReader is set,
    // but strProblem stays empty.
    const PrivateFile alone = PrivateFile::Open(path, PrivateFile::Mode::Append);
    QCOMPARE(alone.fd, -1);
    QVERIFY(alone.blNoReader);
    QVERIFY2(alone.strProblem.isEmpty(), qPrintable(alone.strProblem));

    // O_NONBLOCK lets the reading end open at once although no writer exists yet; without it this
    // open would wait forever.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // Truncate this time, so that a FIFO is tried in the other mode too; there is nothing in it to
    // empty.
    const PrivateFile read = PrivateFile::Open(path, PrivateFile::Mode::Truncate);
    QVERIFY2(read.fd >= 0, qPrintable(read.strProblem));
    QVERIFY(!read.blNoReader);
    QCOMPARE(::write(read.fd, "x\n", 2), ssize_t(2));
    char got[4] = {};
    // The buffer has room for 4 bytes, so a result of exactly 2 shows that nothing but "x\n" came
    // through.
    QCOMPARE(::read(reader, got, sizeof got), ssize_t(2));
    ::close(read.fd);
    ::close(reader);
}

QTEST_GUILESS_MAIN(tst_PrivateFile)
#include "tst_privatefile.moc"
