// The page's one script module.
import { start } from './shell/startup.js';

start();
