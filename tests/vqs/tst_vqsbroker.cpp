#include "tests/support/amqpclient.h"
#include "tests/support/brokernode.h"
#include "vqs.h"
#include "vqsconfig.h"
#include "vqstesting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace VqsTesting;

// What only the broker transport does: its settings file, acknowledgements, the sender's
// backlog, refused messages and deliveries, a queue that is not there yet (TLS: its own class). The
// receivers are peers, each on a desktop address of its own.
class TestVqsBroker : public QObject
{
    Q_OBJECT

public:
    explicit TestVqsBroker(BrokerNode *broker) : m_broker(broker) {}

private slots:
    void initTestCase()
    {
        QVERIFY2(m_broker->isValid(), qPrintable(m_broker->errorString()));
        QVERIFY(m_files.isValid());
        m_server = m_broker->settingsFor(BrokerNode::ServerAddress);
    }

    void settingsFile_data()
    {
        QTest::addColumn<QByteArray>("text"); // SIDE: a certificate file of its own
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("sideMode");
        QTest::addColumn<QString>("foreign"); // the file another user owns: "file" or "side"
        QTest::addColumn<bool>("read");
        // broker address exchange server-exchange server max-length
        QTest::addColumn<QString>("summary");

        const QByteArray broker = "transport = amqp\naddress = 10.0.0.2\n";
        const QString read = "1 10.0.0.2 corvane corvane.server 0 10000";
        const QString refused = "0  corvane corvane.server 0 10000";
        auto row = [&](const char *name, const QByteArray &text, int mode = 0600,
                       int sideMode = 0644, const QString &foreign = QString()) {
            return &(QTest::newRow(name) << text << mode << sideMode << foreign);
        };
        *row("broker", broker) << true << read;
        *row("comments, blanks and a later line winning",
             "# the desk\n\n  transport=amqp  \n; old\naddress = 10.0.0.1\n"
             "address = 10.0.0.2\nexchange = fleet\nqueue_max_length = 50\n")
            << true << "1 10.0.0.2 fleet corvane.server 0 50";
        *row("the catalog server's account", broker + "role = server\nserver_exchange = fleet.in\n")
            << true << "1 10.0.0.2 corvane fleet.in 1 10000";
        *row("bad values keep the defaults",
             broker + "address = desk-2\nqueue_max_length = -1\nrole = boss\n")
            << true << read;
        // Anything else would leave the frames to a transport nobody chose.
        *row("unknown key", broker + "colour = blue\n") << false << refused;
        *row("line that is not key = value", broker + "just words\n") << false << refused;
        *row("unknown transport", "transport = amqps\naddress = 10.0.0.2\n") << false << refused;
        // Frames end up in root commands: whoever may change the file could send them.
        *row("writable by the group", broker, 0660) << false << refused;
        *row("writable by everyone", broker, 0646) << false << refused;
        *row("owned by another user", broker, 0600, 0644, "file") << false << refused;
        const QByteArray longest = '#' + QByteArray(VQS_LINE_MAX - 1, 'x') + '\n';
        *row("line of the longest length", longest + broker) << true << read;
        *row("line one byte longer, its tail a setting",
             "transport = amqp\n#" + QByteArray(VQS_LINE_MAX - 1, 'x') + "address = 10.0.0.2\n")
            << false << refused;
        *row("NUL inside a line, a setting after it",
             "transport = amqp\n#" + QByteArray(1, '\0') + "x\naddress = 10.0.0.2\n")
            << false << refused;
        // amqp:// carries the password and the frames in clear.
        *row("plain amqp:// to another host", broker + "url = amqp://broker.example.org/corvane\n")
            << false << refused;
        *row("plain amqp:// to another host, allowed",
             broker + "url = amqp://broker.example.org/corvane\nallow_plain = yes\n")
            << true << read;
        *row("plain amqp:// to loopback", broker + "url = amqp://127.0.0.2:5672/corvane\n")
            << true << read;
        *row("plain amqp:// to localhost", broker + "url = amqp://LocalHost/corvane\n")
            << true << read;
        *row("amqps:// to another host", broker + "url = amqps://broker.example.org/corvane\n")
            << true << read;
        *row("nodes on loopback",
             broker + "url = amqp://127.0.0.1:5672/corvane, amqp://127.0.0.1:5673/corvane\n")
            << true << read;
        // Each node of a list is held to the same rule, not only the first.
        *row("plain amqp:// to another host as the second node",
             broker + "url = amqp://127.0.0.1/corvane amqp://broker.example.org/corvane\n")
            << false << refused;
        // The certificate authority decides which broker is believed; the key proves who we are.
        *row("certificate authority", broker + "cacert = SIDE\n") << true << read;
        *row("certificate authority others may change", broker + "cacert = SIDE\n", 0600, 0664)
            << false << refused;
        *row("certificate of another user", broker + "cert = SIDE\n", 0600, 0644, "side")
            << false << refused;
        *row("key only its owner reads", broker + "key = SIDE\n", 0600, 0600) << true << read;
        *row("key every user may read", broker + "key = SIDE\n", 0600, 0644) << false << refused;
        *row("certificate authority missing", broker + "cacert = /nonexistent/ca.pem\n")
            << false << refused;
    }

    void settingsFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, mode);
        QFETCH(int, sideMode);
        QFETCH(QString, foreign);
        QFETCH(bool, read);
        QFETCH(QString, summary);
        if (!foreign.isEmpty() && geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QString side = m_files.filePath("side.pem");
        const QString file = m_files.filePath("settings.conf");
        // Made anew: an earlier row may have given them away.
        QFile::remove(side);
        QFile::remove(file);
        QVERIFY(writeFile(side, "-----BEGIN CERTIFICATE-----\n"));
        QVERIFY(chmod(qPrintable(side), mode_t(sideMode)) == 0);
        QVERIFY(writeFile(file, text.replace("SIDE", side.toUtf8())));
        QVERIFY(chmod(qPrintable(file), mode_t(mode)) == 0);
        if (!foreign.isEmpty())
            QVERIFY(chown(qPrintable(foreign == "file" ? file : side), nobody(), gid_t(-1)) == 0);
        struct vqs_settings settings;
        QCOMPARE(vqs_settings_load(qPrintable(file), &settings) == 0, read);
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(settings.broker)
                     .arg(QString::fromLatin1(settings.address),
                          QString::fromLatin1(settings.exchange),
                          QString::fromLatin1(settings.server_exchange))
                     .arg(settings.server)
                     .arg(settings.max_length),
                 summary);
    }

    // The broker hands a message out again until its receiver has come back for the next.
    void unacknowledgedMessageComesAgain()
    {
        const QString desk = m_broker->freshAddress();
        const QString settings = m_broker->settingsFor(desk);
        QCOMPARE(receiveInPeer(settings, 0), QStringList()); // the set-up made its queue
        QCOMPARE(runPeer({"send", desk, "first", "second"}, withSettings(m_server)).exitCode, 0);
        QCOMPARE(receiveInPeer(settings, 1), QStringList{"5 first"});
        QCOMPARE(receiveInPeer(settings, 1), QStringList{"5 first"});
        QCOMPARE(receiveInPeer(settings, 2), (QStringList{"5 first", "6 second"}));
        QCOMPARE(receiveInPeer(settings, 1), QStringList{"6 second"});
    }

    // What the broker cannot take yet is held up to the backlog; what goes beyond it, and what
    // is still held when the program ends, is dropped and said so.
    void backlogIsBounded()
    {
        const QString settings = m_broker->settingsFor(
            m_broker->freshAddress(),
            {QStringLiteral("url = amqp://127.0.0.1:%1/corvane").arg(freePort()), "backlog = 3"});
        const PeerRun run = runPeer({"send", BrokerNode::ServerAddress, "1", "2", "3", "4", "5"},
                                    withSettings(settings));
        // The peer ends by itself, counting the two refused messages as failures.
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.errors.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.filter(" dropped: 3 messages wait for the broker").size(), 2);
        QCOMPARE(lines.filter(" dropped: the program ended before the broker took it").size(), 3);
        QCOMPARE(lines.filter("cannot connect").size(), 1);
    }

    // A message the broker nacks (a queue that cannot take it now, as a quorum queue without
    // its majority) is not dropped: it goes out again, in order, until the broker keeps it.
    void nackedMessageGoesOutAgain()
    {
        const QString desk = m_broker->freshAddress();
        // A full queue refuses a publish with a nack; with its own bound the lower one holds.
        const QString policy = QStringLiteral("full-") + desk;
        QCOMPARE(m_broker
                     ->ctl({"set_policy", "-p", "corvane", "--apply-to", "queues", policy,
                            "^" + QRegularExpression::escape(desk) + "$",
                            R"({"max-length":1,"overflow":"reject-publish"})"})
                     .exitCode,
                 0);
        auto lift = [&] { return m_broker->ctl({"clear_policy", "-p", "corvane", policy}); };
        const auto cleanUp = qScopeGuard(lift);
        QProcess sender;
        sender.setProcessEnvironment(withSettings(m_server));
        sender.start(VQS_PEER_PROGRAM, {"send", desk, "first", "second"});
        QString said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += QString::fromUtf8(sender.readAllStandardError())).contains("goes out again"),
            kWaitMs);
        QCOMPARE(lift().exitCode, 0);
        QVERIFY(sender.waitForFinished(kWaitMs));
        said += QString::fromUtf8(sender.readAllStandardError());
        QCOMPARE(sender.exitCode(), 0);
        QVERIFY2(!said.contains("dropped"), qPrintable(said));
        QCOMPARE(receiveInPeer(m_broker->settingsFor(desk), 2),
                 (QStringList{"5 first", "6 second"}));
    }

    void refusedMessageLeavesTheOthers_data()
    {
        QTest::addColumn<bool>("overLimit");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("to another desktop") << false << "ACCESS_REFUSED";
        QTest::newRow("over the broker's size limit") << true << "PRECONDITION_FAILED";
    }

    // A desktop's messages go out together; the one the broker refuses, with whatever code, is
    // dropped alone and the others arrive once each, in order.
    void refusedMessageLeavesTheOthers()
    {
        QFETCH(bool, overLimit);
        QFETCH(QString, refusal);
        const QString server = BrokerNode::ServerAddress;
        QCOMPARE(receiveInPeer(m_server, 0), QStringList());
        QCOMPARE(m_broker->ctl({"purge_queue", "-p", "corvane", server}).exitCode, 0);
        const auto restore = qScopeGuard([this] { setBrokerMessageLimit(VQS_MAX_MESSAGE); });
        if (overLimit)
            QVERIFY(setBrokerMessageLimit(1000));
        const QStringList refused = overLimit ? QStringList{server, QString(2000, 'x')}
                                              : QStringList{m_broker->freshAddress(), "forged"};
        const PeerRun run = runPeer(QStringList{"pairs", server, "first"} + refused +
                                        QStringList{server, "second", server, "third"},
                                    withSettings(m_broker->settingsFor(m_broker->freshAddress())));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.errors.count("dropped: refused by the broker (" + refusal), 1);
        QCOMPARE(receiveInPeer(m_server, 3), (QStringList{"5 first", "6 second", "5 third"}));
    }

    void hostileDeliveryRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("NUL inside") << QByteArray("ab\0cd", 5) << "it holds a NUL byte";
        // The broker may take it (its own limit raised here); the desktop must not read it in.
        QTest::newRow("over the largest message")
            << QByteArray(32 * 1024 * 1024, 'z') << "longer than 65535 bytes";
    }

    // A delivery the frame reader must not see is refused with a line; the next one arrives,
    // and one over the largest message is never held whole.
    void hostileDeliveryRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, refusal);
        const QString desk = m_broker->freshAddress();
        const QString settings = m_broker->settingsFor(desk);
        QCOMPARE(receiveInPeer(settings, 0), QStringList()); // the set-up made its queue
        const auto restore = qScopeGuard([this] { setBrokerMessageLimit(VQS_MAX_MESSAGE); });
        QVERIFY(setBrokerMessageLimit(2 * body.size()));
        QVERIFY(
            publishWithStockClient(m_broker->clientToolArguments(BrokerNode::ServerAddress) +
                                       QStringList{"--exchange", "corvane", "--routing-key", desk},
                                   body));
        QCOMPARE(runPeer({"send", desk, "after"}, withSettings(m_server)).exitCode, 0);
        const PeerRun run = runPeer({"peak", "1"}, withSettings(settings));
        QCOMPARE(run.lines.mid(0, 2), (QStringList{"init 0", "5 after"}));
        QCOMPARE(run.errors.count(refusal), 1);
        const long peakKib = run.lines.value(2).section(' ', 1).toLong();
        QVERIFY2(peakKib > 0 && peakKib < 16 * 1024, qPrintable(run.lines.value(2)));
    }

    void unparsableUrlShownWithoutPassword_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("port not a number") << "amqp://desk:Sekr3t@127.0.0.1:port/corvane"
                                           << "amqp://desk:***@127.0.0.1:port/corvane";
        QTest::newRow("no scheme separator") << "amqp//desk:Sekr3t@127.0.0.1/corvane"
                                             << "amqp//desk:***@127.0.0.1/corvane";
        QTest::newRow("@ inside the password") << "amqps://desk:Sek@r3t@localhost:x/corvane"
                                               << "amqps://desk:***@localhost:x/corvane";
    }

    void unparsableUrlShownWithoutPassword()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        const PeerRun run = runPeer(
            {"send", BrokerNode::ServerAddress, "lost"},
            withSettings(m_broker->settingsFor(m_broker->freshAddress(), {"url = " + url})));
        QVERIFY2(run.errors.contains("broker URL \"" + shown + '"'), qPrintable(run.errors));
        QVERIFY(!run.errors.contains("r3t"));
    }

    void desktopResumesAfterItsOffset_data()
    {
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<bool>("openFolder");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("after the last push handled") << QByteArray() << false << QString();
        // Written by someone else or cut short: the receiver starts from its first attach.
        QTest::newRow("not a number")
            << QByteArray("12x\n") << false << "refused: not a place in the stream";
        // Another user could choose where the store attaches, past every push to come.
        QTest::newRow("in a folder others may change")
            << QByteArray("999999999\n") << true << "refused for the stream offset";
        // Kept before the desktop moved to another group's stream: no place in this one.
        QTest::newRow("a place in another stream")
            << QByteArray("999999999 corvane.broadcast.elsewhere\n") << false
            << "refused: a place in stream corvane.broadcast.elsewhere, not in";
    }

    // A desktop that was off gets the pushes it missed, from the place it kept, in order; the
    // place of a push is kept once the caller comes back from it, never before.
    void desktopResumesAfterItsOffset()
    {
        QFETCH(QByteArray, kept);
        QFETCH(bool, openFolder);
        QFETCH(QString, refusal);
        const QString stream = m_broker->setting(BrokerNode::ServerAddress, "stream");
        const QString desk = m_broker->freshAddress();
        QTemporaryDir open;
        QVERIFY(open.isValid() && chmod(qPrintable(open.path()), 0777) == 0);
        const QString offsetFile =
            openFolder ? open.filePath("offset") : m_broker->setting(desk, "offset_file");
        const QString settings = m_broker->settingsFor(desk, {"offset_file = " + offsetFile});
        QCOMPARE(runPeer({"send", "255.255.255.255", "handled"}, withSettings(m_server)).exitCode,
                 0);
        AmqpClient reader(*m_broker, desk);
        qint64 handled = -1;
        QCOMPARE(reader.readStream(stream, "handled", &handled), QStringLiteral("ok"));
        QVERIFY(writeFile(offsetFile, kept.isEmpty() ? QByteArray::number(handled) + '\n' : kept));
        // An answer in the queue too: the two paths keep no order between them.
        QCOMPARE(runPeer({"pairs", "255.255.255.255", "missed 1", "255.255.255.255", "missed 2",
                          desk, "answer"},
                         withSettings(m_server))
                     .exitCode,
                 0);
        const PeerRun run = runPeer({"recv", kept.isEmpty() ? "3" : "0"}, withSettings(settings));
        if (kept.isEmpty()) {
            QStringList pushes = run.lines;
            pushes.removeAll("6 answer");
            QCOMPARE(pushes, (QStringList{"init 0", "8 missed 1", "8 missed 2"}));
            QCOMPARE(run.lines.size(), 4);
            // Kept once the caller came back from it: not the one handed out last.
            const qint64 back = run.lines.last() == "6 answer" ? handled + 2 : handled + 1;
            QCOMPARE(readFile(offsetFile), QByteArray::number(back) + ' ' + stream.toUtf8() + '\n');
        } else {
            QVERIFY2(run.errors.contains(refusal), qPrintable(run.errors));
            QCOMPARE(run.lines, QStringList{"init 0"});
        }
    }

    // A receiver of three messages with these settings, its receiver prepared.
    static bool startThreeMessagePeer(QProcess *peer, const QString &settings)
    {
        peer->setProcessEnvironment(withSettings(settings));
        peer->start(VQS_PEER_PROGRAM, {"recv", "3"});
        return peer->waitForReadyRead(kWaitMs) && peer->readLine() == "init 0\n";
    }

    // What is wrong with the order the peer's three messages came in (the first, then the
    // push before the answer); empty when nothing is.
    static QString pushBeforeAnswer(QProcess *peer)
    {
        if (!peer->waitForFinished(kWaitMs))
            return QStringLiteral("the receiver did not end");
        const QStringList got =
            QString::fromUtf8(peer->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const int push = got.indexOf("4 push");
        if (got.size() == 3 && got.contains("5 first") && push >= 0 &&
            push < got.indexOf("6 answer"))
            return QString();
        return got.join(", ");
    }

    // An answer to one desktop comes through its queue, faster than the push sent before it
    // through the stream: the receiver hands the push out first. (The first message from the
    // server waits for nothing, so the push may come before or after it.)
    void answerWaitsForThePushBeforeIt()
    {
        const QString desk = m_broker->freshAddress();
        QProcess peer;
        QVERIFY(startThreeMessagePeer(&peer, m_broker->settingsFor(desk)));
        QCOMPARE(runPeer({"pairs", desk, "first", "255.255.255.255", "push", desk, "answer"},
                         withSettings(m_server))
                     .exitCode,
                 0);
        const QString wrong = pushBeforeAnswer(&peer);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // With a stream per group of desktops: an answer to a desktop of the group waits for the
    // group's push before it, which the stream of everyone never carries.
    void answerWaitsForItsGroupsPush()
    {
        const QString desk = m_broker->freshAddress();
        QTemporaryDir out;
        const ProcessResult set =
            m_broker->addAccounts({"--server", BrokerNode::ServerAddress, "--client", desk,
                                   "--desktop-group", "late " + desk},
                                  out.path());
        QVERIFY2(set.exitCode == 0, qPrintable(set.output));
        QProcess peer;
        QVERIFY(startThreeMessagePeer(
            &peer, m_broker->settingsFor(
                       desk, {"stream = " + m_broker->setting(desk, "stream") + ".late"})));
        const QString member = desk + "@group.late";
        QCOMPARE(runPeer({"pairs", member, "first", "group.default", "elsewhere", "group.late",
                          "push", member, "answer"},
                         withSettings(m_server))
                     .exitCode,
                 0);
        const QString wrong = pushBeforeAnswer(&peer);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // An answer naming a push its stream never brings (another group's) goes out after the
    // wait.
    void answerWithoutItsPushGoesAfterTheWait()
    {
        const QString desk = m_broker->freshAddress();
        const QString other = m_broker->freshAddress();
        QTemporaryDir out;
        const ProcessResult set = m_broker->addAccounts(
            {"--server", BrokerNode::ServerAddress, "--client", desk, "--client", other,
             "--desktop-group", "behind " + desk, "--desktop-group", "other " + other},
            out.path());
        QVERIFY2(set.exitCode == 0, qPrintable(set.output));
        QProcess peer;
        peer.setProcessEnvironment(withSettings(m_broker->settingsFor(
            desk, {"stream = " + m_broker->setting(desk, "stream") + ".behind"})));
        peer.start(VQS_PEER_PROGRAM, {"recv", "2"});
        QVERIFY(peer.waitForReadyRead(kWaitMs) && peer.readLine() == "init 0\n");
        const QString member = desk + "@group.other";
        QCOMPARE(runPeer({"pairs", member, "first", "group.other", "push", member, "answer"},
                         withSettings(m_server))
                     .exitCode,
                 0);
        QVERIFY(peer.waitForFinished(kWaitMs));
        QCOMPARE(QString::fromUtf8(peer.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"5 first", "6 answer"}));
    }

    void oldSetUpKeepsItsQueue_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("settings without the stream") << QStringList{"stream ="};
        QTest::newRow("settings moved to the stream") << QStringList();
    }

    // A desktop's queue still bound to the broadcast address, as the set-ups before the stream
    // made it: the pushes come through it, and once each when the stream brings them too.
    void oldSetUpKeepsItsQueue()
    {
        QFETCH(QStringList, extra);
        const QString desk = m_broker->freshAddress();
        AmqpClient server(*m_broker, BrokerNode::ServerAddress);
        QCOMPARE(server.bindQueue(desk, "corvane", "255.255.255.255"), QStringLiteral("ok"));
        // One receiver throughout: once attached, it takes the pushes from both.
        QProcess peer;
        peer.setProcessEnvironment(withSettings(m_broker->settingsFor(desk, extra)));
        peer.start(VQS_PEER_PROGRAM, {"recv", "3"});
        QVERIFY(peer.waitForReadyRead(kWaitMs));
        QCOMPARE(peer.readLine(), QByteArray("init 0\n"));
        QCOMPARE(runPeer({"pairs", "255.255.255.255", "push 1", "255.255.255.255", "push 2", desk,
                          "private"},
                         withSettings(m_server))
                     .exitCode,
                 0);
        QVERIFY(peer.waitForFinished(kWaitMs));
        QCOMPARE(QString::fromUtf8(peer.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"6 push 1", "6 push 2", "7 private"}));
    }

    void receiverWaitsForItsQueue_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("during"); // what comes while the queue is missing
        QTest::newRow("the queue alone") << QStringList{"stream ="} << QString();
        QTest::newRow("with the stream: the pushes go on")
            << QStringList() << QStringLiteral("4 [catalog-server] push\n");
    }

    // A group's desktop has no queue until the catalog server makes it (and a classic queue is
    // out of reach while its node is down): its receiver says so once, goes on trying, reads
    // the stream's pushes meanwhile, and takes what comes once the queue is there.
    void receiverWaitsForItsQueue()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, during);
        const QString desk = m_broker->groupAddress();
        QProcess peer;
        peer.setProcessEnvironment(withSettings(m_broker->settingsFor(desk, extra)));
        peer.start(VQS_PEER_PROGRAM, {"from", during.isEmpty() ? "1" : "2"});
        QString errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += QString::fromUtf8(peer.readAllStandardError()))
                                     .contains("does not exist yet"),
                                 kWaitMs);
        QString got;
        if (!during.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(
                (got += QString::fromUtf8(peer.readAllStandardOutput())).startsWith("init 0\n"),
                kWaitMs);
            QCOMPARE(runPeer({"send", "255.255.255.255", "push"}, withSettings(m_server)).exitCode,
                     0);
            QTRY_VERIFY_WITH_TIMEOUT(
                (got += QString::fromUtf8(peer.readAllStandardOutput())).endsWith(during), kWaitMs);
        }
        const PeerRun made = runPeer({"queue", desk}, withSettings(m_server));
        QVERIFY2(made.exitCode == 0, qPrintable(made.errors));
        QCOMPARE(runPeer({"send", desk, "made"}, withSettings(m_server)).exitCode, 0);
        QVERIFY(peer.waitForFinished(kWaitMs));
        got += QString::fromUtf8(peer.readAllStandardOutput());
        QCOMPARE(got, (during.isEmpty() ? QStringLiteral("init -1\n") : "init 0\n" + during) +
                          QStringLiteral("4 [catalog-server] made\n"));
        errors += QString::fromUtf8(peer.readAllStandardError());
        QCOMPARE(errors.count("does not exist yet"), 1);
    }

    // A receiver whose node is lost moves to the next node of its list that answers, says so
    // in one line and receives there. Two single nodes stand for a cluster's: each has its own
    // passwords, which the URLs carry.
    void lostNodeMovesToTheNext()
    {
        BrokerNode other;
        QVERIFY2(other.isValid(), qPrintable(other.errorString()));
        const QString desk = m_broker->freshAddress();
        const QList<BrokerNode *> nodes{m_broker, &other};
        QStringList urls;
        for (BrokerNode *node : nodes)
            urls << QStringLiteral("amqp://%1:%2@127.0.0.1:%3/corvane")
                        .arg(node->account(desk), node->password(desk), node->value("AMQP_PORT"));
        const QString settings = m_files.filePath("nodes.conf");
        QVERIFY(writeFile(settings, "transport = amqp\naddress = " + desk.toUtf8() +
                                        "\nurl = " + urls.join(", ").toUtf8() + '\n'));
        QVERIFY(chmod(qPrintable(settings), 0600) == 0);

        QProcess peer;
        peer.setProcessEnvironment(withSettings(settings));
        peer.start(VQS_PEER_PROGRAM, {"recv", "2"});
        QVERIFY(peer.waitForReadyRead(kWaitMs));
        QCOMPARE(peer.readLine(), QByteArray("init 0\n"));
        const int first = m_broker->isConnected(desk) ? 0 : 1;
        QVERIFY(nodes[first]->isConnected(desk));
        BrokerNode *lost = nodes[first];
        BrokerNode *next = nodes[1 - first];
        // The shared node comes back for the tests after this one.
        const auto restore = qScopeGuard([lost, &other] {
            if (lost != &other)
                lost->start();
        });
        QCOMPARE(runPeer({"send", desk, "one"},
                         withSettings(lost->settingsFor(BrokerNode::ServerAddress)))
                     .exitCode,
                 0);
        QVERIFY(peer.waitForReadyRead(kWaitMs));
        QCOMPARE(peer.readLine(), QByteArray("3 one\n"));
        QVERIFY(lost->killVm());
        QTRY_VERIFY_WITH_TIMEOUT(next->isConnected(desk), kWaitMs);
        QCOMPARE(runPeer({"send", desk, "two"},
                         withSettings(next->settingsFor(BrokerNode::ServerAddress)))
                     .exitCode,
                 0);
        QVERIFY(peer.waitForFinished(kWaitMs));
        QCOMPARE(peer.readAllStandardOutput(), QByteArray("3 two\n"));
        const QString errors = QString::fromUtf8(peer.readAllStandardError());
        QCOMPARE(errors.count("vqs: now using broker "), 1);
        QVERIFY2(errors.contains(QStringLiteral("now using broker 127.0.0.1:%1, vhost corvane")
                                     .arg(next->value("AMQP_PORT"))),
                 qPrintable(errors));
    }

private:
    // The node's largest message, for the channels opened from now on; scripts/broker makes it
    // the largest libvqs sends.
    bool setBrokerMessageLimit(qint64 bytes)
    {
        return m_broker
                   ->ctl(
                       {"eval", QStringLiteral("application:set_env(rabbit, max_message_size, %1).")
                                    .arg(bytes)})
                   .exitCode == 0;
    }

    BrokerNode *m_broker;
    QTemporaryDir m_files;
    QString m_server; // settings of the catalog server's account
};

QObject *makeBrokerTest(BrokerNode *broker)
{
    return new TestVqsBroker(broker);
}

#include "tst_vqsbroker.moc"
