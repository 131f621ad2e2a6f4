// Exerciser of the Vuvi format: builds a sample tree with every kind of value, writes it, reads
// it back, logs a few values, writes the read tree again and reports whether both documents
// are equal ("MATCHES!!").
#include "commons/qorvelComn_Dates.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"
#include "commons/vuvi/VuviComn.h"
#include "commons/vuvi/VuviDeserializationException.h"
#include "commons/vuvi/VuviObject.h"
#include "commons/vuvi/VuviSerializerHelper.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace qorvel::vuvi {

namespace qc = commons::qorvelComn;

// Runs one round trip in a fixed order: settings, sample tree, first document, tree read back,
// second document, comparison.
class VuviTest {
public:
    static void main(const std::vector<std::string>& args) {
        VuviTest test;
        test.run(args);
    }

    void run(const std::vector<std::string>&) {
        commons::qorvelSettings::initByApp(false, std::nullopt);
        const auto& settings = commons::qorvelSettings::getObj();
        // The switches are set before the first document is built, because
        // generateTreeAndSerialize already writes a debug message.
        settings->gShowInternalErrors = true;
        settings->gShowDebugMessages = true;

        const std::string d1 = generateTreeAndSerialize();
        std::shared_ptr<VuviObject> root;
        try {
            root = VuviComn::deserializeObjectTree(d1);
        } catch (const VuviDeserializationException& e) {
            // A document that cannot be read ends the run here, so root is not null in the lines
            // below.
            std::cerr << qc::getStackTraceAsString(e) << std::endl;
            return;
        }
        qc::info("deser finished normally");
        // The tree is ours, so every entry read here exists.
        qc::debugMessage("Name : " + root->getString(0).value_or("null"));
        // Entry 2 is the null entry, which getInt would refuse with an exception, so the reads go
        // from entry 1 to entry 3.
        qc::debugMessage("Age : " + std::to_string(root->getInt(1)));
        // Entry 3 is the byte array. Its text form contains nothing to unescape, so getString
        // gives the stored text: 50, 25 and 20 come out as X321914.
        qc::debugMessage("High School  : " + root->getString(3).value_or("null"));
        qc::debugMessage("University   : " + root->getVuviObject(4)->getString(0).value_or("null"));
        for (int i = 0; i < 6; ++i)
            qc::debugMessage("Name : " + root->getString(0).value_or("null"));

        qc::info("Now reserializing");
        VuviSerializerHelper writer;
        writer.addHeader();
        root->doVuviSerialize(writer);
        const std::string d2 = writer.getString();
        qc::debugMessage(d2);
        // The tree keeps the texts it was given, so equality does not depend on dates or numbers
        // surviving a conversion. Differing documents log no message of their own.
        if (d2 == d1)
            qc::info("MATCHES!!");
    }

    std::string generateTreeAndSerialize() {
        auto root = std::make_shared<VuviObject>();
        root->addString("Mira Castellanos");
        root->addInt(34);
        root->addVuvi(nullptr);
        root->addByteArray(std::vector<uint8_t>{50, 25, 20});
        auto a = std::make_shared<VuviObject>();
        // The tree stores the pointer, not a copy, so everything added to a after this line still
        // ends up in the document.
        root->addVuvi(a);
        a->addString("Educational Information");
        auto b = std::make_shared<VuviObject>();
        a->addVuvi(b);
        auto c = std::make_shared<VuviObject>();
        a->addVuvi(c);
        b->addString("Riverside High School");
        // The current time makes the document differ from run to run; the comparison holds because
        // both texts come from one run.
        b->addDate(qc::Date(qc::datesNowMs()));
        c->addString("University of Lowmoor");
        auto d = std::make_shared<VuviObject>();
        c->addVuvi(d);
        d->addDouble(5.026359);
        d->addFloat(2.03f);
        d->addShort(7894);
        // Too large for 32 bits, so this entry exercises the 64-bit path.
        d->addLong(21474836470001234LL);
        d->addBoolean(true);
        d->addBoolean(false);
        d->addChar(u'Y');
        // The largest value that getByte accepts.
        d->addByte(127);

        VuviSerializerHelper writer;
        writer.addHeader();
        root->doVuviSerialize(writer);
        qc::debugMessage("Serialized Result : " + writer.getString());
        return writer.getString();
    }
};

}  // namespace qorvel::vuvi

int main(int argc, char** argv) {
    qorvel::vuvi::VuviTest::main(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return 0;
}
