// Loads the page scripts as the plain modules they are outside a browser.
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
export const Grade = require('../../grade.js');
