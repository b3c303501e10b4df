package tollgate.sam;

import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Drives every native method of JWrapper against the stand-in card in the
 * working directory. Arguments: the bridge library, the stand-in module.
 * Prints each failed check and ends with status 1 when any failed.
 */
public class JWrapperCheck {
    private static final long OK = 0;
    private static final long ARGUMENTS_BAD = 0x7;
    private static final long SESSION_INVALID = 0xB3;
    private static final long NOT_INITIALIZED = 0x190;
    private static final long MODULE_NOT_LOADABLE = 0x1C2;
    private static final long FIRST_SESSION = 0x5E550001L;

    private static int failures = 0;

    private static void check(boolean condition, String what) {
        if (!condition) {
            failures++;
            System.out.println("FAILED: " + what);
        }
    }

    private static void expect(long actual, long expected, String what) {
        check(actual == expected,
              what + ": got 0x" + Long.toHexString(actual) + ", expected 0x" + Long.toHexString(expected));
    }

    private static List<String> lines(String name) throws IOException {
        Path path = Paths.get(name);
        return Files.exists(path) ? Files.readAllLines(path, StandardCharsets.UTF_8) : List.of();
    }

    private static String field(String name) throws IOException {
        String value = "";
        for (String line : lines("card.state"))
            if (line.startsWith(name + "="))
                value = line.substring(name.length() + 1);
        return value;
    }

    private static int cardCalls() throws IOException {
        return lines("card.log").size();
    }

    private static String hex(byte[] bytes, int from, int to) {
        StringBuilder text = new StringBuilder();
        for (int i = from; i < to; i++)
            text.append(String.format("%02x", bytes[i] & 0xFF));
        return text.toString();
    }

    private static byte[] sequence(int size, int first) {
        byte[] bytes = new byte[size];
        for (int i = 0; i < size; i++)
            bytes[i] = (byte) (first + i);
        return bytes;
    }

    public static void main(String[] args) throws IOException {
        // A copy of the module cut short is refused, and the JVM goes on.
        byte[] module = Files.readAllBytes(Paths.get(args[1]));
        Files.write(Paths.get("libnrvp11_SAM.so"), Arrays.copyOf(module, 30000));
        Files.writeString(Paths.get("card.state"), "version=2\n");
        Files.deleteIfExists(Paths.get("card.log"));
        System.load(args[0]);
        JWrapper card = new JWrapper();
        expect(card.init(), MODULE_NOT_LOADABLE, "init with the module cut short");
        expect(cardCalls(), 0, "card calls with the module cut short");

        // A FIFO in its place is refused at once: init never waits for a
        // writer. A watchdog releases a waiting init after a grace time, so
        // that the check fails instead of hanging.
        Files.delete(Paths.get("libnrvp11_SAM.so"));
        try {
            check(new ProcessBuilder("mkfifo", "libnrvp11_SAM.so").start().waitFor() == 0, "mkfifo");
        } catch (InterruptedException e) {
            throw new IOException(e);
        }
        AtomicBoolean released = new AtomicBoolean(false);
        Thread watchdog = new Thread(() -> {
            try {
                Thread.sleep(20000);
                // Opens only once a reader has the FIFO open; the reader
                // goes on when it is closed.
                FileOutputStream writer = new FileOutputStream("libnrvp11_SAM.so");
                released.set(true);
                writer.close();
            } catch (InterruptedException | IOException e) {
                // The case ended first: nothing to release.
            }
        });
        watchdog.setDaemon(true);
        watchdog.start();
        expect(card.init(), MODULE_NOT_LOADABLE, "init with a FIFO in the module's place");
        watchdog.interrupt();
        check(!released.get(), "init waited on the FIFO");
        expect(cardCalls(), 0, "card calls with a FIFO in the module's place");

        Files.copy(Paths.get(args[1]), Paths.get("libnrvp11_SAM.so"), StandardCopyOption.REPLACE_EXISTING);
        expect(card.close(), NOT_INITIALIZED, "close before init");
        expect(card.init(), OK, "init");
        long[] handle = {0};
        expect(card.openNewSession(0, handle), OK, "openNewSession");
        expect(handle[0], FIRST_SESSION, "session handle");
        long session = handle[0];

        // Arrays too short (or missing) for what the card reads or writes
        // are refused before the card is reached, as is a session of 0.
        int calls = cardCalls();
        expect(card.openNewSession(0, new long[0]), ARGUMENTS_BAD, "openNewSession without room");
        expect(card.openNewSession(0, null), ARGUMENTS_BAD, "openNewSession with null");
        expect(card.setFirmwareKeyValue(new byte[31], 32, session), ARGUMENTS_BAD, "key longer than its array");
        expect(card.setFirmwareKeyValue(new byte[32], -1, session), ARGUMENTS_BAD, "negative key length");
        expect(card.setFirmwareKeyValue(null, 0, session), ARGUMENTS_BAD, "null key");
        expect(card.nrvPersoDataUpdate(new byte[107], 108, session), ARGUMENTS_BAD, "data longer than its array");
        expect(card.getCounterValue(new float[1], session), ARGUMENTS_BAD, "counter without room");
        expect(card.getCardLifeCycleStatusValue(new byte[0], session), ARGUMENTS_BAD, "state without room");
        expect(card.getTypeValue(new byte[15], session), ARGUMENTS_BAD, "type without room");
        expect(card.getVersionValue(new byte[0], session), ARGUMENTS_BAD, "version without room");
        expect(card.getFirmwareIdentifierValue(new byte[15], session), ARGUMENTS_BAD, "identifier without room");
        expect(card.setFirmwareIdentifierValue(null, session), ARGUMENTS_BAD, "null identifier");
        expect(card.setFirmwareIdentifierValue("0123456789ABCDEFG", session), ARGUMENTS_BAD, "17-byte identifier");
        expect(card.setFirmwareIdentifierValue("\u00e9".repeat(9), session), ARGUMENTS_BAD, "18-byte identifier");
        expect(card.setMaxCounterValue(0x80000000L, session), ARGUMENTS_BAD, "counter above the limit");
        expect(card.setMaxCounterValue(-1, session), ARGUMENTS_BAD, "negative counter");
        expect(card.verifyCertificateGenerateLicense(new byte[135], new byte[4], new byte[256], session),
               ARGUMENTS_BAD, "short license request");
        expect(card.verifyCertificateGenerateLicense(new byte[136], new byte[3], new byte[256], session),
               ARGUMENTS_BAD, "short license value");
        expect(card.verifyCertificateGenerateLicense(new byte[136], new byte[4], new byte[255], session),
               ARGUMENTS_BAD, "license without room");
        expect(card.quitSession(0), SESSION_INVALID, "quitSession 0");
        expect(card.setMaxCounterValue(1, 0), SESSION_INVALID, "setMaxCounterValue on session 0");
        expect(card.setCardLifeCycleStatusState((byte) 0x27, 0), SESSION_INVALID, "lock on session 0");
        expect(card.getVersionValue(new byte[1], 0), SESSION_INVALID, "getVersionValue on session 0");
        expect(cardCalls(), calls, "card calls made by refused calls");

        expect(card.setFirmwareKeyValue(sequence(33, 0), 32, session), OK, "setFirmwareKeyValue");
        check(field("firmwareKeySha256").equals("630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd"),
              "firmware key on the card");

        expect(card.setMaxCounterValue(0x12345678L, session), OK, "setMaxCounterValue");
        float[] counter = {1.0f, 2.0f};
        expect(card.getCounterValue(counter, session), OK, "getCounterValue");
        long bits = (Float.floatToRawIntBits(counter[0]) & 0xFFFFFFFFL)
                    | ((long) Float.floatToRawIntBits(counter[1]) << 32);
        expect(bits, 0x12345678L, "counter bytes in the float array");

        byte[] state = {0};
        expect(card.getCardLifeCycleStatusValue(state, session), OK, "getCardLifeCycleStatusValue");
        expect(state[0], 0x17, "life-cycle state");

        byte[] type = new byte[16];
        expect(card.getTypeValue(type, session), OK, "getTypeValue");
        check(hex(type, 0, 4).equals("53414d00"), "type text, got " + hex(type, 0, 16));

        byte[] version = {0};
        expect(card.getVersionValue(version, session), OK, "getVersionValue");
        expect(version[0], 2, "version");

        expect(card.setFirmwareIdentifierValue("FW-\u00e9", session), OK, "setFirmwareIdentifierValue");
        byte[] identifier = new byte[17];
        Arrays.fill(identifier, (byte) 0x55);
        expect(card.getFirmwareIdentifierValue(identifier, session), OK, "getFirmwareIdentifierValue");
        check(hex(identifier, 0, 17).equals("46572dc3a9" + "00".repeat(11) + "55"),
              "identifier, got " + hex(identifier, 0, 17));

        byte[] request = sequence(136, 1);
        byte[] value = {0x44, 0x33, 0x22, 0x11};
        byte[] license = new byte[256];
        expect(card.verifyCertificateGenerateLicense(request, value, license, session), OK, "license");
        check(hex(license, 0, 148).equals("514c4943" + "01000000" + hex(request, 0, 136) + "44332211"),
              "license, got " + hex(license, 0, 148));

        expect(card.nrvPersoDataUpdate(sequence(109, 0x20), 108, session), OK, "nrvPersoDataUpdate");
        check(field("perso").equals(hex(sequence(108, 0x20), 0, 108)), "personalization data on the card");

        expect(card.setCardLifeCycleStatusState((byte) 0x07, session), 0x6, "the card locked itself");
        expect(card.getCardLifeCycleStatusValue(state, session), OK, "getCardLifeCycleStatusValue");
        expect(state[0], 0x27, "life-cycle state after personalization");

        expect(card.quitSession(session), OK, "quitSession");
        expect(card.close(), OK, "close");
        expect(card.close(), NOT_INITIALIZED, "second close");
        expect(card.quitSession(session), NOT_INITIALIZED, "quitSession after close");

        System.out.println(failures == 0 ? "all checks passed" : failures + " checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
