// Stand-in for Google's bundle tool in the e2e tests: answers
// "dump manifest --bundle <file>" by printing the bundle's manifest as XML, the
// way the real tool prints it. The fixture bundles keep the manifest as text.
// When BUNDLETOOL_ARGS_LOG is set, the arguments are written there, one a line.
import java.io.FileOutputStream;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

public class BundleToolStandIn {
  public static void main(String[] args) throws Exception {
    String log = System.getenv("BUNDLETOOL_ARGS_LOG");
    if (log != null) {
      try (PrintStream out = new PrintStream(new FileOutputStream(log), true, "UTF-8")) {
        for (String a : args) out.println(a);
      }
    }
    if (args.length != 4 || !args[0].equals("dump") || !args[1].equals("manifest") || !args[2].equals("--bundle")) {
      System.err.println("Error: unsupported command");
      System.exit(2);
    }
    try (ZipFile bundle = new ZipFile(args[3])) {
      ZipEntry entry = bundle.getEntry("base/manifest/AndroidManifest.xml");
      if (entry == null) {
        System.err.println("Error: missing base/manifest/AndroidManifest.xml");
        System.exit(1);
      }
      try (InputStream in = bundle.getInputStream(entry)) {
        String manifest = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        System.out.print("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n" + manifest);
      }
    } catch (java.io.IOException e) {
      System.err.println("Error: " + e.getMessage());
      System.exit(1);
    }
  }
}
