// Writes the payload's notice on the pronunciation model from the pins of the
// shipped host, so that the notice names exactly the file setup installs and
// checks: the designed model it downloads, or the phone model it carries. usage: pronunciation_notice VOCABULARY OUTPUT
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "core/digest.h"
#include "core/files.h"
#include "settings/settings.h"

namespace {

// "1234567" as "1,234,567".
std::string grouped(std::int64_t number) {
    std::string digits = std::to_string(number), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace murmelo;
    if (argc != 3) {
        std::fputs("usage: pronunciation_notice VOCABULARY OUTPUT\n", stderr);
        return 2;
    }
    auto vocabulary = readWholeFile(argv[1]);
    if (!vocabulary) {
        std::fprintf(stderr, "%s\n", vocabulary.error().text.c_str());
        return 1;
    }
    const Settings& settings = buildSettings();
    const ModelSpec& model = settings.pronunciationModel;
    auto vocabularyDigest = sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(vocabulary->data()), vocabulary->size()));

    std::string notice = "Pronunciation model\n\n";
    if (!settings.pronunciationModelBundle.empty()) {
        notice +=
            "The pronunciation assessment scores one spoken word with a phoneme-recognition\n"
            "model that the installer carries and setup installs, accepted only at its pinned\n"
            "size and SHA-256:\n"
            "\n"
            "  installed as   " + model.file + "\n"
            "  SHA-256        " + model.digest + "\n"
            "  size           " + grouped(model.size) + " bytes\n"
            "  vocabulary     vocab.json, SHA-256 " + vocabularyDigest + "\n"
            "\n"
            "The model is converted from the phone recogniser of the pinned wheel\n"
            BUNDLED_PRONUNCIATION_WHEEL " (SHA-256\n"
            BUNDLED_PRONUNCIATION_WHEEL_SHA256 ")\n"
            "and from the first layers of the speech encoder wav2vec2-base-960h (the file\n"
            "model.safetensors of facebook/wav2vec2-base-960h at revision\n"
            BUNDLED_ENCODER_REVISION ", SHA-256\n"
            BUNDLED_ENCODER_SHA256 ")\n"
            "by the project's converter, tools/pronunciation/hama_to_onnx.py. Both are\n"
            "published under the Apache License 2.0: see hama-Apache-2.0.txt.\n";
    } else {
        std::string_view path = pronunciationModelPath;
        // The path is "/resolve/<revision>/<file in the repository>".
        std::string_view afterResolve = path.substr(std::string_view("/resolve/").size());
        std::string_view revision = afterResolve.substr(0, afterResolve.find('/'));
        std::string_view repositoryFile = afterResolve.substr(revision.size() + 1);
        notice +=
            "The pronunciation assessment scores one spoken word with a phoneme-recognition\n"
            "model that setup downloads once and accepts only at its pinned size and SHA-256:\n"
            "\n"
            "  installed as   " + model.file + "\n"
            "  file           " + std::string(repositoryFile) + "\n"
            "  revision       " + std::string(revision) + "\n"
            "  SHA-256        " + model.digest + "\n"
            "  size           " + grouped(model.size) + " bytes\n"
            "  vocabulary     vocab.json, SHA-256 " + vocabularyDigest + "\n";
    }
    notice +=
        "\n"
        "What the extension submits: one recording of a single spoken word and up to\n"
        "twelve reference pronunciations of it in IPA. The assessment runs on this\n"
        "computer, in the private runtime; neither the recording nor the result is sent\n"
        "anywhere.\n"
        "\n"
        "About the scores: the overall score and the per-syllable scores, on a scale\n"
        "from 0 to 100, are experimental. They are not calibrated against human raters.\n"
        "Read them as a guide for practice, not as a grade or a certificate of\n"
        "pronunciation; where the evidence is too thin, no score is given.\n";
    if (auto written = replaceFile(argv[2], notice, 0644); !written) {
        std::fprintf(stderr, "%s\n", written.error().text.c_str());
        return 1;
    }
    return 0;
}
