// Native methods of the Java class tollgate.sam.JWrapper. Each calls one
// export of the bridge and returns its result code.
#pragma once

#include <jni.h>

extern "C" {
// Needs neither the environment nor the object; it answers with the bridge's initialisation
// result.
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_init(JNIEnv*, jobject);
// The long array carries the session handle both in and out through its first element.
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_openNewSession(JNIEnv*, jobject, jint, jlongArray);
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_close(JNIEnv*, jobject);
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_quitSession(JNIEnv*, jobject, jlong);
// Takes a request, a 32-bit value and a license output as byte arrays, then the session handle.
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_verifyCertificateGenerateLicense(JNIEnv*, jobject, jbyteArray,
                                                                                     jbyteArray, jbyteArray, jlong);
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_setFirmwareKeyValue(JNIEnv*, jobject, jbyteArray, jint, jlong);
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_nrvPersoDataUpdate(JNIEnv*, jobject, jbyteArray, jint, jlong);
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_setMaxCounterValue(JNIEnv*, jobject, jlong, jlong);
// The counter's 64 bits come back as raw bits spread over two floats.
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getCounterValue(JNIEnv*, jobject, jfloatArray, jlong);
// The state is a signed Java byte, passed on to the card as its unsigned bits.
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_setCardLifeCycleStatusState(JNIEnv*, jobject, jbyte, jlong);
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getCardLifeCycleStatusValue(JNIEnv*, jobject, jbyteArray, jlong);
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getTypeValue(JNIEnv*, jobject, jbyteArray, jlong);
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getVersionValue(JNIEnv*, jobject, jbyteArray, jlong);
// The identifier is a Java string, handed to the bridge as modified UTF-8 text.
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_setFirmwareIdentifierValue(JNIEnv*, jobject, jstring, jlong);
JNIEXPORT jlong JNICALL Java_tollgate_sam_JWrapper_getFirmwareIdentifierValue(JNIEnv*, jobject, jbyteArray, jlong);
}
