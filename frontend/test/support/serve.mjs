// Serves the page with the fake host for a look in a browser:
//   node test/support/serve.mjs
import { startServer } from './server.mjs';

const { url } = await startServer();
console.log(`Kavelo-pagina met nep-host: ${url}`);
