package tollgate.sam;

/** The Java side of the HSM bridge's native methods, as a Java caller declares them. */
public class JWrapper {
    public native long init();
    public native long openNewSession(int slot, long[] session);
    public native long close();
    public native long quitSession(long session);
    public native long verifyCertificateGenerateLicense(byte[] input, byte[] value, byte[] output, long session);
    public native long setFirmwareKeyValue(byte[] data, int length, long session);
    public native long nrvPersoDataUpdate(byte[] data, int length, long session);
    public native long setMaxCounterValue(long value, long session);
    public native long getCounterValue(float[] counter, long session);
    public native long setCardLifeCycleStatusState(byte state, long session);
    public native long getCardLifeCycleStatusValue(byte[] state, long session);
    public native long getTypeValue(byte[] type, long session);
    public native long getVersionValue(byte[] version, long session);
    public native long setFirmwareIdentifierValue(String identifier, long session);
    public native long getFirmwareIdentifierValue(byte[] identifier, long session);
}
