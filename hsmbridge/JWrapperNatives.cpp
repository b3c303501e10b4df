/*
 * Each native checks its Java arguments first, then pins the Java arrays it needs through Pinned,
 * calls one bridge export on the pinned elements, and lets the release copy whatever the card
 * wrote back into the Java arrays. The bridge's result code passes through unchanged as a jlong.
 * Two codes come from this layer itself: the arguments code when an array is null or too short,
 * before anything is pinned, and kHostMemory when the JVM cannot hand out an array's elements.
 */
#include "JWrapperNatives.h"

#include "HSM_P11.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// The JVM could not hand out an array's elements (it has raised
// OutOfMemoryError for the Java caller).
constexpr jlong kHostMemory = 0x2;
// The bridge's own arguments code as a jlong, so the helpers below can return it directly
// alongside export results.
constexpr jlong kArgumentsBad = static_cast<jlong>(hsmlink::kArgumentsBad);

// Java hands over arrays of any length: every array must exist and hold at
// least what the card reads from it or writes into it, or the call is
// refused before the card is reached.
bool holds(JNIEnv* env, jarray array, std::size_t needed)
{
    // A null array is refused without asking the JVM for its length; a 10-byte array for a 16-byte
    // type field also fails.
    return array && static_cast<std::size_t>(env->GetArrayLength(array)) >= needed;
}

// One overload per array type; Pinned takes its Element type from the return type of the overload
// that matches, and a null return means the JVM could not hand out the elements.
jbyte* pin(JNIEnv* env, jbyteArray array)
{
    return env->GetByteArrayElements(array, nullptr);
}
jlong* pin(JNIEnv* env, jlongArray array)
{
    return env->GetLongArrayElements(array, nullptr);
}
jfloat* pin(JNIEnv* env, jfloatArray array)
{
    return env->GetFloatArrayElements(array, nullptr);
}
// Mode 0 copies the elements back into the Java array and frees any copy the JVM made, so data the
// card wrote reaches the caller.
void unpin(JNIEnv* env, jbyteArray array, jbyte* elements)
{
    env->ReleaseByteArrayElements(array, elements, 0);
}
void unpin(JNIEnv* env, jlongArray array, jlong* elements)
{
    env->ReleaseLongArrayElements(array, elements, 0);
}
void unpin(JNIEnv* env, jfloatArray array, jfloat* elements)
{
    env->ReleaseFloatArrayElements(array, elements, 0);
}

// The elements of a Java array for the length of one call; releasing copies
// them back to the array. Several arrays are released in argument order
// through release(); the destructor covers early returns.
template <typename Array>
class Pinned {
public:
    using Element = std::remove_pointer_t<decltype(pin(nullptr, Array{}))>;

    // Pins at once; elements_ stays null when the JVM fails, which operator bool reports to the
    // caller.
    Pinned(JNIEnv* env, Array array) : env_(env), array_(array), elements_(pin(env, array)) {}
    ~Pinned() { release(); }
    // Copies are refused because two owners of the same elements would release them twice.
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

    explicit operator bool() const { return elements_ != nullptr; }
    Element* get() const { return elements_; }
    // The exports take unsigned char pointers, so the elements are reinterpreted for them whatever
    // the array's type.
    unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(elements_); }

    // Nulling after the unpin makes a second call, such as the destructor after an explicit
    // release, do nothing.
    void release()
    {
        if (elements_)
            unpin(env_, array_, elements_);
        elements_ = nullptr;
    }

private:
    JNIEnv* env_;
    Array array_;
    // Null before a successful pin and after release.
    Element* elements_;
};

// Reinterprets the Java long's bits: -1 becomes 0xFFFFFFFFFFFFFFFF, and 0 stays 0, which the
// exports answer with 0xB3.
HsmSession session(jlong handle)
{
    return static_cast<HsmSession>(handle);
}

// A code above the signed 64-bit range would reach Java as a negative number; 0x88000404 stays
// positive.
jlong result(HsmResult rv)
{
    return static_cast<jlong>(rv);
}

// One byte array in which the card writes at least `needed` bytes.
template <typename Export>
jlong withOutputBytes(JNIEnv* env, jbyteArray array, std::size_t needed, Export call)
{
    // Checked before pinning, so a short array never reaches the JVM's pin or the card.
    if (!holds(env, array, needed))
        return kArgumentsBad;
    Pinned<jbyteArray> output(env, array);
    if (!output)
        return kHostMemory;
    // The card writes into the pinned elements, which are copied back when output is destroyed,
    // after the result has been computed.
    return result(call(output.bytes()));
}

// The first `length` bytes of one array for the card to read.
template <typename Export>
jlong withInputBytes(JNIEnv* env, jbyteArray array, jint length, Export call)
{
    // A negative length is refused. A length of 0 passes for any array that exists, but a null
    // array is refused even then.
    if (length < 0 || !holds(env, array, static_cast<std::size_t>(length)))
        return kArgumentsBad;
    Pinned<jbyteArray> input(env, array);
    if (!input)
        return kHostMemory;
    return result(call(input.bytes(), static_cast<std::uint32_t>(length)));
}

} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_init(JNIEnv*, jobject)
{
    // Needs no environment: the bridge's initialisation result is passed through as it is.
    return result(Inizialize());
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_openNewSession(JNIEnv* env, jobject, jint slot,
                                                                  jlongArray sessionOut)
{
    // The handle travels through the array's first element, so the array needs at least one.
    if (!holds(env, sessionOut, 1))
        return kArgumentsBad;
    Pinned<jlongArray> handle(env, sessionOut);
    if (!handle)
        return kHostMemory;
    // The first element seeds the handle passed to OpenSession.
    HsmSession opened = session(handle.get()[0]);
    const HsmResult rv = OpenSession(slot, &opened);
    // The handle is written back whatever OpenSession answered.
    handle.get()[0] = static_cast<jlong>(opened);
    return result(rv);
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_close(JNIEnv*, jobject)
{
    return result(Terminate());
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_quitSession(JNIEnv*, jobject, jlong handle)
{
    // A zero handle passes through, and the export answers it with 0xB3 without reaching the card.
    return result(CloseSession(session(handle)));
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_verifyCertificateGenerateLicense(JNIEnv* env, jobject,
                                                                                     jbyteArray input,
                                                                                     jbyteArray value,
                                                                                     jbyteArray output,
                                                                                     jlong handle)
{
    // The request needs 136 bytes, the value 4 bytes and the license 256 bytes; all three are
    // checked before any of them is pinned.
    if (!holds(env, input, hsmlink::kLicenseInputSize) || !holds(env, value, sizeof(std::uint32_t)) ||
        !holds(env, output, hsmlink::kLicenseOutputSize))
        return kArgumentsBad;
    // All three arrays are pinned before any pin is tested; when one fails, the destructors
    // release those that succeeded.
    Pinned<jbyteArray> request(env, input);
    Pinned<jbyteArray> valueBytes(env, value);
    Pinned<jbyteArray> license(env, output);
    if (!request || !valueBytes || !license)
        return kHostMemory;
    // The value's bytes may lie at any address; the export reads them as
    // one 32-bit word.
    std::uint32_t word = 0;
    std::memcpy(&word, valueBytes.get(), sizeof word);
    const HsmResult rv = GenerateLicense(request.bytes(), &word, license.bytes(), session(handle));
    // Released in argument order, once the card has finished with all three.
    request.release();
    valueBytes.release();
    license.release();
    return result(rv);
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_setFirmwareKeyValue(JNIEnv* env, jobject, jbyteArray data,
                                                                       jint length, jlong handle)
{
    // Length and array are checked by withInputBytes; the lambda only forwards the pinned bytes
    // and the session.
    return withInputBytes(env, data, length, [&](unsigned char* bytes, std::uint32_t size) {
        return SetFirmwareKey(bytes, size, session(handle));
    });
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_nrvPersoDataUpdate(JNIEnv* env, jobject, jbyteArray data,
                                                                      jint length, jlong handle)
{
    return withInputBytes(env, data, length, [&](unsigned char* bytes, std::uint32_t size) {
        return NrvPersoDataUpdate(bytes, size, session(handle));
    });
}

// No range check happens here: a negative long becomes a value above 0x7FFFFFFF, and the export
// decides what to do with it.
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_setMaxCounterValue(JNIEnv*, jobject, jlong value, jlong handle)
{
    return result(SetMaxCounter(static_cast<std::uint64_t>(value), session(handle)));
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getCounterValue(JNIEnv* env, jobject, jfloatArray counter,
                                                                   jlong handle)
{
    // The counter's bytes land in the float array's storage unchanged; the
    // Java caller reads them back as raw bits.
    constexpr std::size_t kFloats = (sizeof(std::uint64_t) + sizeof(jfloat) - 1) / sizeof(jfloat);
    // kFloats works out to (8 + 4 - 1) / 4 = 2, so the array must hold at least two floats.
    if (!holds(env, counter, kFloats))
        return kArgumentsBad;
    Pinned<jfloatArray> storage(env, counter);
    if (!storage)
        return kHostMemory;
    std::uint64_t value = 0;
    // The counter is seeded from the array's current bits, and after the call it is written back
    // whatever GetCounter answered.
    std::memcpy(&value, storage.get(), sizeof value);
    const HsmResult rv = GetCounter(&value, session(handle));
    std::memcpy(storage.get(), &value, sizeof value);
    return result(rv);
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_setCardLifeCycleStatusState(JNIEnv*, jobject, jbyte state,
                                                                               jlong handle)
{
    // The signed Java byte passes on as its bits: -1 becomes 0xFF.
    return result(SetCardLifeCycleStatus(static_cast<std::uint8_t>(state), session(handle)));
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getCardLifeCycleStatusValue(JNIEnv* env, jobject,
                                                                               jbyteArray state, jlong handle)
{
    // The card writes one status byte.
    return withOutputBytes(env, state, 1,
                           [&](unsigned char* bytes) { return GetCardLifeCycleStatus(bytes, session(handle)); });
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getTypeValue(JNIEnv* env, jobject, jbyteArray type,
                                                                jlong handle)
{
    // The card writes up to 16 bytes, its terminator included.
    return withOutputBytes(env, type, hsmlink::kTypeValueSize,
                           [&](unsigned char* bytes) { return GetTypeValue(bytes, session(handle)); });
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getVersionValue(JNIEnv* env, jobject, jbyteArray version,
                                                                   jlong handle)
{
    // The card writes one version byte.
    return withOutputBytes(env, version, 1,
                           [&](unsigned char* bytes) { return GetHSMVersion(bytes, session(handle)); });
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_setFirmwareIdentifierValue(JNIEnv* env, jobject,
                                                                              jstring identifier, jlong handle)
{
    // A null string is refused; a null from GetStringUTFChars means the JVM ran out of memory.
    if (!identifier)
        return kArgumentsBad;
    const char* text = env->GetStringUTFChars(identifier, nullptr);
    if (!text)
        return kHostMemory;
    const HsmResult rv = SetFirmwareIdentifier(text, session(handle));
    // Released after the call whatever SetFirmwareIdentifier answered.
    env->ReleaseStringUTFChars(identifier, text);
    return result(rv);
}

JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getFirmwareIdentifierValue(JNIEnv* env, jobject,
                                                                              jbyteArray identifier, jlong handle)
{
    // A version-2 card writes its whole 16-byte field.
    return withOutputBytes(env, identifier, hsmlink::kFirmwareIdentifierSize, [&](unsigned char* bytes) {
        return GetFirmwareIdentifier(bytes, session(handle));
    });
}

} // extern "C"
