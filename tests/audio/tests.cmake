talvenor_test(test_audio_model LABEL unit SOURCES audio/test_audio.cpp LIBS talvenor_model)
