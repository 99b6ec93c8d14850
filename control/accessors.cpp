// Convenience accessors: fixed settings passed to the typed methods, called through the
// control's own interface so that they take exactly the path of a client's typed call.
// The tables below are the whole definition; each row becomes one method. A failure's error
// object is set by the typed method each of them calls.
#include "control/control.h"
#include "control/error_info.h"

namespace QuorvelSettings {

namespace {

// Paired gains: the right-hand channel first, and only when it was written, the left one.
// A pair with a locked half writes neither: the locked half's refusal is the answer.
HRESULT SetPair(IQuorvelSettingsCOMCtrl* self, EQuorvelSetting first, EQuorvelSetting second, float value) {
    if (Policy::Locked(second)) return self->SetFloatSetting(second, value);
    const HRESULT hr = self->SetFloatSetting(first, value);
    return hr == S_OK ? self->SetFloatSetting(second, value) : hr;
}

// Paired getters: the first read only gates the second, which gives the answer.
template <typename T, typename Read>
HRESULT GetPair(EQuorvelSetting first, EQuorvelSetting second, T* out, Read read) {
    const HRESULT hr = read(first, out);
    return hr == S_OK ? read(second, out) : hr;
}

// Bands 0-9 map onto kQvSet_EQ31HzGainDB ... kQvSet_EQ16kHzGainDB; the comparison is unsigned
// so that negative bands fall outside as well.
bool IsEqBand(EEQBand band) { return static_cast<unsigned>(band) <= EQ_BAND_16KHZ; }
EQuorvelSetting EqBandSetting(EEQBand band) { return static_cast<EQuorvelSetting>(static_cast<int>(kQvSet_EQ31HzGainDB) + static_cast<int>(band)); }

}  // namespace

// (method, setting) rows of the accessors that pass one setting through unchanged.
#define QV_BOOL_SETTERS(X)                                    \
    X(SetEQState, kQvSet_EQState)                             \
    X(SetClarityState, kQvSet_ClarityState)                   \
    X(SetCompressorState, kQvSet_CompressorState)             \
    X(SetVolumeBoostState, kQvSet_VolumeBoostState)           \
    X(SetBassBoostState, kQvSet_BassBoostState)               \
    X(SetRenderMute, kQvSet_RenderMute)                       \
    X(SetStereoWideningState, kQvSet_StereoWideningState)     \
    X(SetCaptureCompressorState, kQvSet_CaptureCompressorState) \
    X(SetCaptureMute, kQvSet_CaptureMute)                     \
    X(SetAmbientNRState, kQvSet_AmbientNRState)               \
    X(SetNoiseGateState, kQvSet_NoiseGateState)               \
    X(SetHpVirtualSurroundState, kQvSet_HpVirtualSurroundState) \
    X(SetSpkVirtualSurroundState, kQvSet_SpkVirtualSurroundState) \
    X(SetReverbState, kQvSet_ReverbState)

#define QV_FLOAT_SETTERS(X)                                           \
    X(SetCenterGain, kQvSet_GainDBCenter)                             \
    X(SetSubwooferGain, kQvSet_GainDBSubwoofer)                       \
    X(SetClarityVoiceLevel, kQvSet_ClarityVoiceGainDB)                \
    X(SetClarityPresenceLevel, kQvSet_ClarityPresenceGainDB)          \
    X(SetCompressorLevel, kQvSet_CompressorLevel)                     \
    X(SetVolumeBoostGainDB, kQvSet_VolumeBoostGainDB)                 \
    X(SetBassBoostLevel, kQvSet_BassBoostGainDB)                      \
    X(SetRenderVolumeSupportDB, kQvSet_RenderVolumeSupportDB)         \
    X(SetCaptureCompressorLevel, kQvSet_CaptureCompressorLevel)       \
    X(SetCaptureVolumeSupportDB, kQvSet_CaptureVolumeSupportDB)       \
    X(SetAmbientNRLevel, kQvSet_AmbientNRLevel)                       \
    X(SetNoiseGateThreshold, kQvSet_NoiseGateThresholdDB)             \
    X(SetReverbLevel, kQvSet_ReverbGainDB)                            \
    X(SetChannelPositionFrontLeft, kQvSet_ChannelPositionFrontLeft71) \
    X(SetChannelPositionFrontRight, kQvSet_ChannelPositionFrontRight71) \
    X(SetChannelPositionCenter, kQvSet_ChannelPositionCenter71)       \
    X(SetChannelPositionRearLeft, kQvSet_ChannelPositionRearLeft71)   \
    X(SetChannelPositionRearRight, kQvSet_ChannelPositionRearRight71) \
    X(SetChannelPositionSideLeft, kQvSet_ChannelPositionSideLeft71)   \
    X(SetChannelPositionSideRight, kQvSet_ChannelPositionSideRight71)

#define QV_BOOL_GETTERS(X)                                    \
    X(GetEQState, kQvSet_EQState)                             \
    X(GetClarityState, kQvSet_ClarityState)                   \
    X(GetCompressorState, kQvSet_CompressorState)             \
    X(GetVolumeBoostState, kQvSet_VolumeBoostState)           \
    X(GetBassBoostState, kQvSet_BassBoostState)               \
    X(GetRenderMute, kQvSet_RenderMute)                       \
    X(GetStereoWideningState, kQvSet_StereoWideningState)     \
    X(GetCaptureCompressorState, kQvSet_CaptureCompressorState) \
    X(GetCaptureMute, kQvSet_CaptureMute)                     \
    X(GetSpkVirtualSurroundState, kQvSet_SpkVirtualSurroundState) \
    X(GetHpVirtualSurroundState, kQvSet_HpVirtualSurroundState) \
    X(GetReverbState, kQvSet_ReverbState)

#define QV_FLOAT_GETTERS(X)                                           \
    X(GetCenterGain, kQvSet_GainDBCenter)                             \
    X(GetSubwooferGain, kQvSet_GainDBSubwoofer)                       \
    X(GetClarityVoiceLevel, kQvSet_ClarityVoiceGainDB)                \
    X(GetClarityPresenceLevel, kQvSet_ClarityPresenceGainDB)          \
    X(GetCompressorLevel, kQvSet_CompressorLevel)                     \
    X(GetVolumeBoostGainDB, kQvSet_VolumeBoostGainDB)                 \
    X(GetBassBoostLevel, kQvSet_BassBoostGainDB)                      \
    X(GetRenderVolumeSupportDB, kQvSet_RenderVolumeSupportDB)         \
    X(GetCaptureCompressorLevel, kQvSet_CaptureCompressorLevel)       \
    X(GetCaptureVolumeSupportDB, kQvSet_CaptureVolumeSupportDB)       \
    X(GetReverbLevel, kQvSet_ReverbGainDB)                            \
    X(GetChannelPositionFrontLeft, kQvSet_ChannelPositionFrontLeft71) \
    X(GetChannelPositionFrontRight, kQvSet_ChannelPositionFrontRight71) \
    X(GetChannelPositionCenter, kQvSet_ChannelPositionCenter71)       \
    X(GetChannelPositionRearLeft, kQvSet_ChannelPositionRearLeft71)   \
    X(GetChannelPositionRearRight, kQvSet_ChannelPositionRearRight71) \
    X(GetChannelPositionSideLeft, kQvSet_ChannelPositionSideLeft71)   \
    X(GetChannelPositionSideRight, kQvSet_ChannelPositionSideRight71)

// (method, right-hand setting, left-hand setting) rows of the paired gains.
#define QV_PAIR_SETTERS(X)                                        \
    X(SetFrontGain, kQvSet_GainDBFrontRight, kQvSet_GainDBFrontLeft) \
    X(SetBackGain, kQvSet_GainDBRearRight, kQvSet_GainDBRearLeft)    \
    X(SetSideGain, kQvSet_GainDBSideRight, kQvSet_GainDBSideLeft)

#define QV_PAIR_GETTERS(X)                                        \
    X(GetFrontGain, kQvSet_GainDBFrontRight, kQvSet_GainDBFrontLeft) \
    X(GetBackGain, kQvSet_GainDBRearRight, kQvSet_GainDBRearLeft)    \
    X(GetSideGain, kQvSet_GainDBSideRight, kQvSet_GainDBSideLeft)

#define QV_DEFINE_BOOL_SETTER(method, setting) \
    HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::method(VARIANT_BOOL bState) { return Self()->SetBoolSetting(setting, bState); }
#define QV_DEFINE_FLOAT_SETTER(method, setting) \
    HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::method(float value) { return Self()->SetFloatSetting(setting, value); }
#define QV_DEFINE_BOOL_GETTER(method, setting) \
    HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::method(VARIANT_BOOL* pbState) { return Self()->GetBoolSetting(setting, pbState); }
#define QV_DEFINE_FLOAT_GETTER(method, setting) \
    HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::method(float* out) { return Self()->GetFloatSetting(setting, out); }
#define QV_DEFINE_PAIR_SETTER(method, right, left) \
    HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::method(float fGain) { return SetPair(Self(), right, left, fGain); }
#define QV_DEFINE_PAIR_GETTER(method, right, left)                                                  \
    HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::method(float* pfGain) {                      \
        return GetPair(right, left, pfGain, [this](EQuorvelSetting s, float* out) { return Self()->GetFloatSetting(s, out); }); \
    }

QV_BOOL_SETTERS(QV_DEFINE_BOOL_SETTER)
QV_FLOAT_SETTERS(QV_DEFINE_FLOAT_SETTER)
QV_BOOL_GETTERS(QV_DEFINE_BOOL_GETTER)
QV_FLOAT_GETTERS(QV_DEFINE_FLOAT_GETTER)
QV_PAIR_SETTERS(QV_DEFINE_PAIR_SETTER)
QV_PAIR_GETTERS(QV_DEFINE_PAIR_GETTER)

// Both states are written whatever either write answers, unless one is locked: then neither
// is, and the locked one's refusal is the answer.
HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetQuorvelState(VARIANT_BOOL bState) {
    for (EQuorvelSetting s : {kQvSet_QuorvelCaptureState, kQvSet_QuorvelRenderState})
        if (Policy::Locked(s)) return Self()->SetBoolSetting(s, bState);
    Self()->SetBoolSetting(kQvSet_QuorvelCaptureState, bState);
    Self()->SetBoolSetting(kQvSet_QuorvelRenderState, bState);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetQuorvelState(VARIANT_BOOL* pbState) {
    return GetPair(kQvSet_QuorvelCaptureState, kQvSet_QuorvelRenderState, pbState,
                   [this](EQuorvelSetting s, VARIANT_BOOL* out) { return Self()->GetBoolSetting(s, out); });
}

// A band outside 0-9 writes nothing; the write's own answer is not passed on, except the
// refusal of a locked band.
HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetEQGain(EEQBand EEQBand, float fEQGains) {
    if (!IsEqBand(EEQBand)) return S_OK;
    const HRESULT hr = Self()->SetFloatSetting(EqBandSetting(EEQBand), fEQGains);
    return hr == E_ACCESSDENIED ? hr : S_OK;
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetEQGain(EEQBand EEQBand, float* pfEQGains) {
    return ControlCall([&]() -> HRESULT {
        if (!pfEQGains) return E_POINTER;
        if (!IsEqBand(EEQBand)) return S_OK;
        return Self()->GetFloatSetting(EqBandSetting(EEQBand), pfEQGains);
    });
}

}  // namespace QuorvelSettings
